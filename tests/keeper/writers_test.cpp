// Other writers of the drifter, found in a system tree laid out below a
// folder of the test's: Debian's hwclock.sh, busybox's hwclock script, the
// kernel's 11-minute mode.
#include "writers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

constexpr const char *kDebianScript =
    "#!/bin/sh\n"
    "hwclocksh()\n{\n    HCTOSYS_DEVICE=rtc0\n"
    "    [ ! -r /etc/default/hwclock ] || . /etc/default/hwclock\n"
    "    /sbin/hwclock --rtc=/dev/$HCTOSYS_DEVICE --systohc\n}\n";
constexpr const char *kBusyboxScript =
    "#!/bin/sh\n[ -f /etc/default/rcS ] && . /etc/default/rcS\n"
    "case \"$1\" in\n stop) [ \"$HWCLOCKACCESS\" != no ] && hwclock $tz --systohc ;;\nesac\n";

// One file of the tree: its path below the root and its text; a text of "->X"
// makes a link to X, "/" a folder.
struct tree_file {
  const char *path;
  const char *text;
};

struct writer_case {
  const char *name;
  std::vector<tree_file> files;
  const char *drifter;  // below the root
  bool ntp;
  std::vector<writer_kind> found;
  const char *device;  // the first one's, as it names it
};

void make_tree(const std::string &root, const std::vector<tree_file> &files) {
  for (const tree_file &f : files) {
    std::string path = root + f.path;
    std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::string text = f.text;
    if (text == "/") {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    } else if (text.rfind("->", 0) == 0) {
      ASSERT_EQ(symlink(text.c_str() + 2, path.c_str()), 0) << path;
    } else {
      write_file(path, text);
      if (std::string(f.path).rfind("/etc/init.d/", 0) == 0) chmod(path.c_str(), 0755);
    }
  }
}

TEST(Writers, EachOneFoundWhereItWritesTheDrifter) {
  const tree_file rtc0 = {"/dev/rtc0", ""};
  const tree_file rtc1 = {"/dev/rtc1", ""};
  const tree_file debian = {"/etc/init.d/hwclock.sh", kDebianScript};
  const tree_file stop0 = {"/etc/rc0.d/K01hwclock.sh", "->../init.d/hwclock.sh"};
  const tree_file stop6 = {"/etc/rc6.d/K01hwclock.sh", "->../init.d/hwclock.sh"};
  const tree_file busybox = {"/etc/init.d/hwclock.sh", kBusyboxScript};
  const tree_file hctosys0 = {"/sys/class/rtc/rtc0/hctosys", "1\n"};
  const tree_file not_hctosys1 = {"/sys/class/rtc/rtc1/hctosys", "0\n"};
  using k = writer_kind;
  const writer_case cases[] = {
      {"nothing installed", {rtc0, rtc1}, "/dev/rtc0", true, {}, ""},
      {"Debian's script, default rtc0",
       {rtc0, rtc1, debian, stop0, stop6},
       "/dev/rtc0",
       false,
       {k::debian_hwclock_script},
       "rtc0"},
      {"Debian's script through a stable name",
       {rtc0, rtc1, debian, stop6, {"/dev/rtc-drifter", "->rtc0"}},
       "/dev/rtc-drifter",
       false,
       {k::debian_hwclock_script},
       "rtc0"},
      {"Debian's script on the master",
       {rtc0, rtc1, debian, stop0, {"/etc/default/hwclock", "HCTOSYS_DEVICE=rtc1\n"}},
       "/dev/rtc0",
       false,
       {},
       ""},
      {"Debian's script set to the drifter",
       {rtc0, rtc1, debian, stop0, {"/etc/default/hwclock", "# mine\nHCTOSYS_DEVICE=\"rtc1\"\n"}},
       "/dev/rtc1",
       false,
       {k::debian_hwclock_script},
       "rtc1"},
      {"Debian's script under systemd",
       {rtc0, debian, stop0, {"/run/systemd/system", "/"}},
       "/dev/rtc0",
       false,
       {},
       ""},
      {"busybox's script, /dev/rtc first",
       {rtc0, rtc1, busybox, {"/dev/rtc", "->rtc1"}},
       "/dev/rtc1",
       false,
       {k::busybox_hwclock_script},
       "rtc"},
      {"busybox's script, rtc0 without /dev/rtc",
       {rtc0, rtc1, busybox},
       "/dev/rtc0",
       false,
       {k::busybox_hwclock_script},
       "rtc0"},
      {"busybox's script told not to",
       {rtc0, busybox, {"/etc/default/rcS", "HWCLOCKACCESS=no\n"}},
       "/dev/rtc0",
       false,
       {},
       ""},
      {"busybox's script on the master", {rtc0, rtc1, busybox}, "/dev/rtc1", false, {}, ""},
      {"the 11-minute mode",
       {rtc0, rtc1, hctosys0, not_hctosys1},
       "/dev/rtc0",
       true,
       {k::kernel_eleven_minute},
       "rtc0"},
      {"the 11-minute mode without NTP", {rtc0, hctosys0}, "/dev/rtc0", false, {}, ""},
      {"the 11-minute mode on the master",
       {rtc0, rtc1, hctosys0, not_hctosys1},
       "/dev/rtc1",
       true,
       {},
       ""},
      {"two at once",
       {rtc0, debian, stop0, hctosys0},
       "/dev/rtc0",
       true,
       {k::debian_hwclock_script, k::kernel_eleven_minute},
       "rtc0"},
  };
  int n = 0;
  for (const writer_case &c : cases) {
    std::string root = make_test_dir(("writers_" + std::to_string(n++)).c_str());
    make_tree(root, c.files);
    other_writers found;
    find_other_writers(root.c_str(), (root + c.drifter).c_str(), c.ntp, &found);
    ASSERT_EQ(found.count, static_cast<int>(c.found.size())) << c.name;
    for (int i = 0; i < found.count; ++i) {
      EXPECT_EQ(found.found[i].kind, c.found[static_cast<size_t>(i)]) << c.name;
    }
    if (found.count > 0) {
      EXPECT_STREQ(found.found[0].device, c.device) << c.name;
    }
  }
}

}  // namespace
