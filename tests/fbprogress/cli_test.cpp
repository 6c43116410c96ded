// fbprogress run as a boot script runs it, on framebuffers of the device
// simulator. Each run's framebuffer starts filled with a sentinel and is
// compared whole afterwards, so a pixel written outside the bar shows; the
// simulator's log shows every call the tool made on the device, in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "framebuffer.h"
#include "progress_bar.h"
#include "tool_run.h"

namespace {

constexpr uint32_t sentinel = 0xdeadbeefu;
constexpr uint32_t white = 0x00ffffffu;
constexpr uint32_t green = 0x0000ff00u;
const char usage_tail[] = " [ -fb framebuffer ] [ -col #color ] current maximum\n";
const char colour_error[] = "Color format error\n";
const char number_error[] = "Format error with current progress and maximum progress\n";
const char too_small[] = "Framebuffer too small for the progress bar\n";

// "fb-open /dev/fb0 O_RDWR fd=3" without its " fd=3".
std::string without_fd(std::string line) {
  const size_t at = line.find(" fd=");
  if (at != std::string::npos) {
    line.erase(at, line.find_first_not_of("0123456789", at + 4) - at);
  }
  return line;
}

// One simulated framebuffer at `node`, with its own folder, configuration and log.
struct sim_fb {
  std::string dir, config, pixels, node;
  uint32_t width = 0, height = 0;

  sim_fb(const char *name, uint32_t w, uint32_t h, const std::string &options = "",
         const std::string &node_path = "/dev/fb0")
      : dir(make_test_dir(name)), node(node_path), width(w), height(h) {
    config = dir + "/devsim.conf";
    pixels = dir + "/fb0.raw";
    write_file(config, "fb " + node + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                           pixels + " " + options + "\n");
    if (uint64_t(w) * h <= (uint64_t{1} << 24)) {
      const std::vector<uint32_t> fill(size_t(w) * h, sentinel);
      write_file(pixels, std::string(reinterpret_cast<const char *>(fill.data()), fill.size() * 4));
    }
  }

  tool_result run(const std::vector<std::string> &args, tool_options options = {}) const {
    options.sim_config = config;
    return run_tool(fbprogress_path(), args, options);
  }

  std::vector<uint32_t> screen() const {
    const std::string bytes = read_file(pixels);
    std::vector<uint32_t> words(bytes.size() / 4);
    if (!words.empty()) memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
  }

  // The simulator's lines about framebuffer calls, descriptor numbers left out
  // unless asked for (an emulator may hold low descriptors of its own).
  std::vector<std::string> events(bool keep_fd = false) const {
    std::vector<std::string> lines;
    const std::string log = read_file(config + ".log");
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      if (line.rfind("fb-", 0) == 0) lines.push_back(keep_fd ? line : without_fd(line));
      start = end + 1;
    }
    return lines;
  }

  std::string calls() const {
    const std::string log = read_file(config + ".log");
    const size_t at = log.find("calls pid=");
    return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
  }

  // What a run that drew current / maximum must leave: the sentinel everywhere
  // but the bar's pixels.
  std::vector<uint32_t> expected_screen(uint32_t current, uint32_t maximum, uint32_t colour) const {
    std::vector<uint32_t> words(size_t(width) * height, sentinel);
    draw_progress_bar(words.data(), int32_t(width), int32_t(uint64_t(height) * 6 / 8), current,
                      maximum, colour);
    return words;
  }

  std::vector<std::string> drawing_events() const {
    const std::string length = std::to_string(uint64_t(width) * height * 4);
    return {"fb-open " + node + " O_RDWR", "fb-ioctl " + node + " FBIOGET_VSCREENINFO",
            "fb-mmap " + node + " length=" + length +
                " offset=0 prot=read,write flags=shared addr=none",
            "fb-munmap " + node + " length=" + length, "fb-close " + node};
  }
};

// Counts the pixels that differ, so that a failure says how far off it is.
size_t differing_pixels(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// ---- The command line, row by row ----------------------------------------------

struct cli_case {
  const char *name;
  std::vector<std::string> args;
  const char *argv0;      // nullptr: the tool's path
  int status;
  std::string err;        // exact standard error ("@usage" for the usage line)
  bool draws;
  uint32_t current, maximum, colour;
};
void PrintTo(const cli_case &c, std::ostream *os) { *os << c.name; }

cli_case refused(const char *name, std::vector<std::string> args, const std::string &err,
                 const char *argv0 = nullptr) {
  return {name, std::move(args), argv0, 255, err, false, 0, 0, 0};
}
cli_case drawing(const char *name, std::vector<std::string> args, uint32_t current,
                 uint32_t maximum, uint32_t colour, const char *argv0 = nullptr) {
  return {name, std::move(args), argv0, 0, "", true, current, maximum, colour};
}

class CommandLine : public ::testing::TestWithParam<cli_case> {};

TEST_P(CommandLine, MessageStatusDeviceCallsAndPixels) {
  const cli_case &c = GetParam();
  sim_fb fb(c.name, 800, 480);
  tool_options options;
  if (c.argv0) options.argv0 = c.argv0;
  const tool_result r = fb.run(c.args, options);

  EXPECT_EQ(c.status, r.status);
  EXPECT_EQ(c.err == "@usage" ? std::string(c.argv0) + usage_tail : c.err, r.err);
  EXPECT_EQ("", r.out);
  if (c.draws) {
    EXPECT_EQ(fb.drawing_events(), fb.events());
    EXPECT_EQ(0u, differing_pixels(fb.expected_screen(c.current, c.maximum, c.colour), fb.screen()));
  } else {
    EXPECT_EQ(std::vector<std::string>{}, fb.events()) << "the device must not be opened";
    EXPECT_EQ(0u, differing_pixels(std::vector<uint32_t>(800 * 480, sentinel), fb.screen()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLine,
    ::testing::Values(
        refused("no_arguments", {}, "@usage", "/opt/boot/fbprogress"),
        drawing("numbers_only_white_on_fb0", {"3", "10"}, 3, 10, white),
        drawing("colour_with_hash", {"-col", "#00ff00", "3", "10"}, 3, 10, green),
        drawing("colour_without_hash", {"-col", "00ff00", "3", "10"}, 3, 10, green),
        refused("colour_no_hex_digits", {"-col", "#zz", "3", "10"}, colour_error),
        refused("colour_empty", {"-col", "", "3", "10"}, colour_error),
        refused("colour_hash_alone", {"-col", "#", "3", "10"}, colour_error),
        refused("first_bad_colour_ends_run", {"-col", "zz", "-col", "00ff00", "3", "10"},
                colour_error),
        refused("bad_colour_before_bad_numbers", {"-col", "zz", "x", "0"}, colour_error),
        drawing("last_colour_wins", {"-col", "ff0000", "-col", "00ff00", "3", "10"}, 3, 10, green),
        drawing("other_words_passed_over", {"foo", "3", "10"}, 3, 10, white),
        drawing("last_fb_wins", {"-fb", "/dev/no-such-fb", "-fb", "/dev/fb0", "3", "10"}, 3, 10,
                white),
        // "-fb" is the colour text here: '-' and the digits fb give 0 - 0xfb.
        drawing("value_after_col_whatever_it_looks_like", {"-col", "-fb", "3", "10"}, 3, 10,
                0xffffff05u),
        drawing("option_names_compared_exactly",
                {"-Col", "zz", "-colour", "zz", "-FB", "/dev/no-such-fb", "-fbdev",
                 "/dev/no-such-fb", "3", "10"},
                3, 10, white),
        drawing("options_anywhere", {"3", "-col", "ff8000", "-fb", "/dev/fb0", "7", "10"}, 7, 10,
                0x00ff8000u),
        drawing("colour_value_is_also_current", {"-col", "40", "80"}, 40, 80, 0x00000040u),
        drawing("colour_stored_unmasked", {"-col", "-1", "1", "2"}, 1, 2, 0xffffffffu),
        refused("fb_value_is_second_to_last", {"3", "-fb", "/dev/fb0"}, number_error),
        refused("maximum_zero", {"3", "0"}, number_error),
        refused("maximum_not_a_number", {"3", "x"}, number_error),
        refused("maximum_empty", {"3", ""}, number_error),
        refused("current_not_a_number", {"x", "10"}, number_error),
        refused("current_blank", {"  ", "10"}, number_error),
        drawing("numbers_read_up_to_first_non_digit", {"12abc", "20"}, 12, 20, white),
        refused("single_argument_name_is_current", {"5"}, number_error, "fbprogress"),
        drawing("single_argument_name_with_digits", {"5"}, 7, 5, white, "7fbprogress"),
        drawing("current_above_maximum_is_full", {"150", "100"}, 100, 100, white),
        drawing("largest_numbers", {"4294967295", "4294967295"}, 1, 1, white),
        drawing("minus_one_is_largest_current", {"-1", "10"}, 10, 10, white),
        refused("colour_option_last", {"3", "10", "-col"}, colour_error),
        refused("colour_option_alone", {"-col"}, colour_error),
        refused("fb_option_last", {"3", "10", "-fb"}, number_error),
        refused("fb_option_alone", {"-fb"}, number_error)),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The device -------------------------------------------------------------------

TEST(Device, PathThatDoesNotExistIsReportedWithTheSystemsReason) {
  sim_fb fb("device_missing", 800, 480);
  const tool_result r = fb.run({"-fb", fb.dir + "/no-such-fb", "3", "10"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Cannot open framebuffer: No such file or directory\n", r.err);
  EXPECT_EQ(std::vector<std::string>{}, fb.events());
}

TEST(Device, ValueAfterFbIsAPathWhateverItLooksLike) {
  sim_fb fb("device_col_as_path", 800, 480, "", "-col");
  const tool_result r = fb.run({"-fb", "-col", "3", "10"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(fb.drawing_events(), fb.events());
}

TEST(Device, RejectedScreenQueryClosesTheDevice) {
  sim_fb fb("device_query_fails", 800, 480, "fail=query");
  const tool_result r = fb.run({"3", "10"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("ioctl FBIOGET_VSCREENINFO: Invalid argument\n", r.err);
  EXPECT_EQ((std::vector<std::string>{"fb-open /dev/fb0 O_RDWR",
                                      "fb-ioctl /dev/fb0 FBIOGET_VSCREENINFO = EINVAL",
                                      "fb-close /dev/fb0"}),
            fb.events());
}

TEST(Device, AnyNonZeroScreenQueryResultIsAFailure) {
  // The record comes back filled, but the answer is 1: the tool must not map or
  // draw. No error number comes with such an answer, so only the text before
  // perror's reason is fixed.
  sim_fb fb("device_query_positive", 800, 480, "fail=query-positive");
  const tool_result r = fb.run({"3", "10"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(0u, r.err.rfind("ioctl FBIOGET_VSCREENINFO: ", 0)) << r.err;
  EXPECT_EQ((std::vector<std::string>{"fb-open /dev/fb0 O_RDWR",
                                      "fb-ioctl /dev/fb0 FBIOGET_VSCREENINFO = 1",
                                      "fb-close /dev/fb0"}),
            fb.events());
  EXPECT_EQ(0u, differing_pixels(std::vector<uint32_t>(800 * 480, sentinel), fb.screen()));
}

TEST(Device, RefusedMappingClosesTheDevice) {
  sim_fb fb("device_mmap_fails", 800, 480, "fail=mmap");
  const tool_result r = fb.run({"3", "10"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("mmap of fb failed: No such device\n", r.err);
  EXPECT_EQ((std::vector<std::string>{
                "fb-open /dev/fb0 O_RDWR", "fb-ioctl /dev/fb0 FBIOGET_VSCREENINFO",
                "fb-mmap /dev/fb0 length=1536000 offset=0 prot=read,write flags=shared "
                "addr=none = ENODEV",
                "fb-close /dev/fb0"}),
            fb.events());
  EXPECT_EQ(0u, differing_pixels(std::vector<uint32_t>(800 * 480, sentinel), fb.screen()));
}

TEST(Device, DriverRefusesAMappingLongerThanItsMemory) {
  sim_fb fb("device_short_memory", 800, 480, "memory=1000000");
  const tool_result r = fb.run({"3", "10"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("mmap of fb failed: Invalid argument\n", r.err);
  ASSERT_EQ(4u, fb.events().size());
  EXPECT_EQ("fb-mmap /dev/fb0 length=1536000 offset=0 prot=read,write flags=shared addr=none "
            "= EINVAL",
            fb.events()[2]);
  EXPECT_EQ("fb-close /dev/fb0", fb.events()[3]);
}

TEST(Device, LargeFileEntryPointsAreUsed) {
  sim_fb fb("device_entry_points", 800, 480);
  ASSERT_EQ(0, fb.run({"3", "10"}).status);
  const std::string calls = fb.calls();
  EXPECT_NE(std::string::npos, calls.find(" open64=1")) << calls;
  EXPECT_NE(std::string::npos, calls.find(" mmap64=1")) << calls;
  EXPECT_NE(std::string::npos, calls.find(" munmap=1")) << calls;
}

TEST(Device, DescriptorZeroIsAnOpenDevice) {
  // With standard input closed the device gets descriptor 0.
  sim_fb fb("device_fd_zero", 800, 480);
  tool_options options;
  options.close_stdin = true;
  const tool_result r = fb.run({"3", "10"}, options);
  EXPECT_EQ(0, r.status) << r.err;
  const std::vector<std::string> events = fb.events(true);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("fb-open /dev/fb0 O_RDWR fd=0", events[0]);
  EXPECT_EQ(fb.drawing_events(), fb.events());
  EXPECT_EQ(0u, differing_pixels(fb.expected_screen(3, 10, white), fb.screen()));
}

TEST(Device, BarFollowsTheVirtualResolution) {
  // A second page for flipping below the visible one: the bar lies at 3/4 of
  // the virtual height, row 720, off the visible screen.
  sim_fb fb("device_virtual_height", 800, 960, "visible=800x480");
  const tool_result r = fb.run({"1", "2"});
  EXPECT_EQ(0, r.status) << r.err;
  const std::vector<uint32_t> screen = fb.screen();
  EXPECT_EQ(0u, differing_pixels(fb.expected_screen(1, 2, white), screen));
  EXPECT_EQ(white, screen[720 * 800 + 100]);
  EXPECT_EQ(fb.drawing_events(), fb.events());
}

TEST(Device, SuccessiveRunsLeaveWhatTheLastRunDraws) {
  sim_fb fb("device_successive_runs", 805, 480);
  ASSERT_EQ(0, fb.run({"60", "100"}).status);
  ASSERT_EQ(0, fb.run({"30", "100"}).status);
  EXPECT_EQ(0u, differing_pixels(fb.expected_screen(30, 100, white), fb.screen()));
}

// ---- Screens too small for the bar, and too large for a mapping ---------------------

struct screen_case {
  uint32_t width, height;
  bool draws;
};
void PrintTo(const screen_case &c, std::ostream *os) { *os << c.width << "x" << c.height; }

class ScreenSize : public ::testing::TestWithParam<screen_case> {};

TEST_P(ScreenSize, TooSmallIsRefusedAfterTheQueryAndBeforeTheMapping) {
  const screen_case c = GetParam();
  sim_fb fb(("screen_" + std::to_string(c.width) + "x" + std::to_string(c.height)).c_str(),
            c.width, c.height);
  const tool_result r = fb.run({"2", "3"});
  if (c.draws) {
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(fb.drawing_events(), fb.events());
    EXPECT_EQ(0u, differing_pixels(fb.expected_screen(2, 3, white), fb.screen()));
  } else {
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(too_small, r.err);
    EXPECT_EQ((std::vector<std::string>{"fb-open /dev/fb0 O_RDWR",
                                        "fb-ioctl /dev/fb0 FBIOGET_VSCREENINFO",
                                        "fb-close /dev/fb0"}),
              fb.events());
    EXPECT_EQ(0u, differing_pixels(std::vector<uint32_t>(size_t(c.width) * c.height, sentinel),
                                   fb.screen()));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreenSize,
                         ::testing::Values(screen_case{800, 161, true},
                                           screen_case{800, 160, false},
                                           screen_case{8, 480, true},
                                           screen_case{7, 480, false},
                                           screen_case{0, 0, false},
                                           screen_case{800, 0, false},
                                           screen_case{0, 480, false}),
                         [](const auto &info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

TEST(ScreenSize, MappingLengthThatWouldWrapIsRefused) {
  // 65536 x 65537 x 4 bytes is 262144 in 32-bit arithmetic: a tool that wrapped
  // would map 256 KiB, which this 1 MiB device grants, and then draw at row
  // 49152, far past the mapping.
  sim_fb fb("screen_wrapping_length", 65536, 65537, "memory=1048576");
  const tool_result r = fb.run({"3", "10"});
  EXPECT_EQ(1, r.status);
  std::vector<std::string> expected = {"fb-open /dev/fb0 O_RDWR",
                                       "fb-ioctl /dev/fb0 FBIOGET_VSCREENINFO"};
  if (sizeof(size_t) > 4) {
    // The true length fits the address space; the device refuses it.
    EXPECT_EQ("mmap of fb failed: Invalid argument\n", r.err);
    expected.push_back("fb-mmap /dev/fb0 length=17180131328 offset=0 prot=read,write "
                       "flags=shared addr=none = EINVAL");
  } else {
    // It does not fit a 32-bit address space: refused before any mapping.
    EXPECT_EQ("mmap of fb failed: Cannot allocate memory\n", r.err);
  }
  expected.push_back("fb-close /dev/fb0");
  EXPECT_EQ(expected, fb.events());
}

}  // namespace
