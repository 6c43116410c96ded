// The first pass over the command line: devices, read path and write path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch.h"

namespace {

struct parse_case {
  std::vector<std::string> args;
  std::vector<std::string> devices;
  std::string read_path;
  std::string write_path;  // "" for none
};

void PrintTo(const parse_case &c, std::ostream *os) {
  for (const auto &a : c.args) *os << a << ' ';
}

class FirstPass : public testing::TestWithParam<parse_case> {};

TEST_P(FirstPass, FindsDevicesAndPaths) {
  std::vector<std::string> storage = {"clockdrift"};
  storage.insert(storage.end(), GetParam().args.begin(), GetParam().args.end());
  std::vector<char *> argv;
  for (auto &s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  command_line line;
  parse_command_line(static_cast<int>(storage.size()), argv.data(), &line);

  ASSERT_EQ(line.device_count, static_cast<int>(GetParam().devices.size()));
  for (int i = 0; i < line.device_count; ++i) EXPECT_EQ(line.devices[i], GetParam().devices[i]);
  EXPECT_EQ(line.read_path, GetParam().read_path);
  EXPECT_EQ(line.write_path ? line.write_path : "", GetParam().write_path);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, FirstPass,
    testing::Values(
        parse_case{
            {"-print", "/dev/rtc1", "/dev/rtc0"}, {"/dev/rtc1", "/dev/rtc0"}, "/etc/rtcsync", ""},
        // A third device is none; devices after the commands count the same.
        parse_case{{"/a", "/b", "/c", "-diff"}, {"/a", "/b"}, "/etc/rtcsync", ""},
        parse_case{{"-diff", "-sync", "/a", "/b"}, {"/a", "/b"}, "/etc/rtcsync", ""},
        parse_case{{"/only"}, {"/only"}, "/etc/rtcsync", ""},
        // Only an argument that begins with a slash is a device.
        parse_case{{"-print", "sub/dir", "./x", "/a", "/b"}, {"/a", "/b"}, "/etc/rtcsync", ""},
        // The values of -r and -w are never devices, even with a slash.
        parse_case{
            {"-r", "/s/read", "-w", "/s/write", "/a", "/b"}, {"/a", "/b"}, "/s/read", "/s/write"},
        // -r or -w as the last argument is ignored.
        parse_case{{"/a", "-r"}, {"/a"}, "/etc/rtcsync", ""},
        parse_case{{"/a", "-w", "x", "-w"}, {"/a"}, "/etc/rtcsync", "x"},
        // A later option replaces an earlier one.
        parse_case{{"-r", "one", "-r", "two"}, {}, "two", ""},
        // "-r -w p": the read path is "-w", which also acts as -w.
        parse_case{{"-r", "-w", "p", "/a"}, {"/a"}, "-w", "p"},
        // Only -r's value is examined again, and only as -w: the value of -w
        // is not taken as -r, nor the value of -r as -r.
        parse_case{{"-w", "-r", "/a", "/b"}, {"/a", "/b"}, "/etc/rtcsync", "-r"},
        parse_case{{"-r", "-r", "/a"}, {"/a"}, "-r", ""},
        parse_case{{"-r", "-w", "-w", "x"}, {}, "-w", "-w"},
        // A value of -w that is a command word is the write path.
        parse_case{{"-w", "-sync", "/a", "/b"}, {"/a", "/b"}, "/etc/rtcsync", "-sync"},
        parse_case{{"junk", "", "-SYNC", "/a"}, {"/a"}, "/etc/rtcsync", ""}));

}  // namespace
