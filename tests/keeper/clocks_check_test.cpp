// The configured clocks: which nodes are taken as RTCs, when two names are one
// clock, and what the boot step says of a clock that is missing.
#include "clocks_check.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config.h"
#include "report_capture.h"
#include "tool_run.h"

namespace {

std::string test_dir() {
  return make_test_dir(
      ("clocks_check_" +
       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))
          .c_str());
}

TEST(ClocksCheck, WhatIsTakenAsAnRtc) {
  std::string dir = test_dir();
  write_file(dir + "/file", "not a clock\n");
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("file", (dir + "/link").c_str()), 0);
  struct presence_case {
    std::string path;
    clock_presence presence;
  };
  const presence_case cases[] = {
      {dir + "/none", clock_presence::missing},
      {dir + "/file/below", clock_presence::missing},
      {dir + "/file", clock_presence::not_rtc},
      {dir + "/link", clock_presence::not_rtc},
      {dir + "/folder", clock_presence::not_rtc},
      {dir + "/fifo", clock_presence::not_rtc},
      // A character device is an RTC as far as a path can tell.
      {"/dev/null", clock_presence::there},
  };
  for (const presence_case &c : cases) {
    EXPECT_EQ(find_clock(c.path.c_str()), c.presence) << c.path;
  }
}

TEST(ClocksCheck, OneClockByTwoNames) {
  std::string dir = test_dir();
  write_file(dir + "/rtc0", "");
  write_file(dir + "/rtc1", "");
  ASSERT_EQ(symlink("rtc0", (dir + "/rtc").c_str()), 0);
  ASSERT_EQ(link((dir + "/rtc0").c_str(), (dir + "/hard").c_str()), 0);
  std::string a = dir + "/rtc0";
  EXPECT_TRUE(same_clock(a.c_str(), a.c_str()));
  EXPECT_TRUE(same_clock((dir + "/rtc").c_str(), a.c_str())) << "through a link";
  EXPECT_TRUE(same_clock((dir + "/./rtc0").c_str(), a.c_str()));
  EXPECT_TRUE(same_clock((dir + "/hard").c_str(), a.c_str())) << "one node, two names";
  EXPECT_FALSE(same_clock((dir + "/rtc1").c_str(), a.c_str()));
  EXPECT_FALSE(same_clock((dir + "/gone").c_str(), a.c_str()));
  EXPECT_TRUE(same_clock("/dev/null", "/dev/null"));
  EXPECT_FALSE(same_clock("/dev/null", "/dev/zero")) << "two devices";
}

struct boot_case {
  const char *name;
  bool default_missing;
  bool master_configured;
  const char *master;   // below the folder
  const char *drifter;  // below the folder
  double master_seen_at;
  bool ok;
  const char *says;  // a part of what is reported ("": nothing at all)
};

TEST(ClocksCheck, WhatTheBootStepSays) {
  std::string dir = test_dir();
  write_file(dir + "/plain", "");
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0700), 0);
  const boot_case cases[] = {
      {"both there", false, true, "/dev/null", "/dev/null", 0, true, ""},
      {"no master configured", false, false, "", "/dev/null", 0, true, ""},
      {"master missing, never seen", false, true, "/gone", "/dev/null", 0, true,
       "<5>clockdrift-keeper: the master "},
      {"master missing, seen before", false, true, "/gone", "/dev/null", 1700000000.25, true,
       " is not there (last seen 2023-11-14 22:13:20.250 UTC)\n"},
      {"master not an RTC", false, true, "/plain", "/dev/null", 0, true,
       "<4>clockdrift-keeper: the master "},
      {"drifter missing", false, false, "", "/gone", 0, false,
       "<3>clockdrift-keeper: the drifter "},
      {"drifter not an RTC", false, false, "", "/folder", 0, false, " is not an RTC\n"},
      {"the default file missing", true, false, "", "/dev/null", 0, true,
       "<6>clockdrift-keeper: no /etc/default/clockdrift-keeper: the defaults are used\n"},
  };
  for (const boot_case &c : cases) {
    keeper_config config;
    default_config(&config);
    config.default_file_missing = c.default_missing;
    auto place = [&](const char *p) {
      return strncmp(p, "/dev/", 5) != 0 ? dir + p : std::string(p);
    };
    snprintf(config.drifter, sizeof config.drifter, "%s", place(c.drifter).c_str());
    snprintf(config.master, sizeof config.master, "%s",
             c.master_configured ? place(c.master).c_str() : "");
    keeper_state state;
    initial_keeper_state(&state);
    state.master_seen_at = c.master_seen_at;
    report_capture capture;
    EXPECT_EQ(check_clocks_at_boot(&config, &state), c.ok) << c.name;
    std::string said = capture.text();
    if (*c.says) {
      EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
    } else {
      EXPECT_EQ(said, "") << c.name;
    }
  }
}

TEST(ClocksCheck, AMissingMasterIsNamedWithWhenItWasLastSeen) {
  keeper_config config;
  default_config(&config);
  snprintf(config.master, sizeof config.master, "/nonexistent/rtc-master");
  snprintf(config.drifter, sizeof config.drifter, "/dev/null");
  keeper_state state;
  initial_keeper_state(&state);
  report_capture capture;
  EXPECT_TRUE(check_clocks_at_boot(&config, &state));
  EXPECT_EQ(capture.text(),
            "<5>clockdrift-keeper: the master /nonexistent/rtc-master is not there (never "
            "seen)\n");
}

}  // namespace
