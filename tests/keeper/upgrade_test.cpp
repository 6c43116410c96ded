// The shell keeper's state, converted once: its drift kept as prior
// knowledge when it was measured over six hours or more, its vouched period
// as measurements of the segment the drifter runs on.
#include "upgrade.h"

#include <gtest/gtest.h>
#include <math.h>

#include <cmath>
#include <string>

#include "estimate.h"

namespace {

constexpr epoch_seconds sync_time = 1700000000;

shell_keeper_state parsed(const char *line, bool have_sync = true, double sync_offset = 0.3) {
  shell_keeper_state old;
  EXPECT_TRUE(parse_lifecycle_line(line, sync_time, have_sync, &old)) << line;
  old.sync_offset = sync_offset;
  return old;
}

TEST(Upgrade, ParsesTheLifecycleLine) {
  shell_keeper_state old = parsed("1700000000 2.499928 86400 43200 1.250000\n");
  EXPECT_TRUE(old.vouched);
  EXPECT_DOUBLE_EQ(old.drift, 2.499928);
  EXPECT_EQ(old.period, 86400);
  EXPECT_EQ(old.last_t, 43200);
  EXPECT_DOUBLE_EQ(old.last_change, 1.25);
  EXPECT_FALSE(parsed("none 2.5 86400 0 0.000000\n").vouched);
  EXPECT_FALSE(parsed("1699999999 2.5 86400 0 0.000000\n").vouched) << "another sync's period";
  EXPECT_FALSE(parsed("1700000000 2.5 86400 0 0.000000\n", false).vouched) << "STATE lost";
}

TEST(Upgrade, DamagedLinesAreRefused) {
  shell_keeper_state old;
  for (const char *line :
       {"", "12 nonsense\n", "none 2.5 86400 0\n", "none 2.5 86400 0 0.0 extra\n",
        "none x 86400 0 0.0\n", "none 2.5 1.5 0 0.0\n", "none nan 86400 0 0.0\n",
        "now 2.5 86400 0 0.0\n"}) {
    EXPECT_FALSE(parse_lifecycle_line(line, sync_time, true, &old)) << line;
  }
}

TEST(Upgrade, DriftConventionsAreInverse) {
  // clockdrift divides by the drifter's own time, the estimate by true time.
  EXPECT_NEAR(drift_per_true_day(26.5), 26.5 / (1 - 26.5 / 86400), 1e-12);
  EXPECT_NEAR(drift_per_drifter_day(drift_per_true_day(-30.0)), -30.0, 1e-12);
}

TEST(Upgrade, AVouchedPeriodBecomesTheDriftersSegment) {
  // The estimate came from this very period: two points, not four.
  shell_keeper_state old = parsed("1700000000 2.5 86400 86400 2.5\n");
  keeper_state s;
  state_refusals refused;
  convert_shell_state(&old, &s, &refused);
  EXPECT_EQ(refused.count, 0);
  ASSERT_EQ(s.history.count, 2);
  EXPECT_TRUE(s.drifter_known);
  EXPECT_DOUBLE_EQ(s.history.points[0].at, 1700000000.0);
  EXPECT_DOUBLE_EQ(s.history.points[0].offset, -0.3);
  EXPECT_DOUBLE_EQ(s.history.points[1].at, 1700000000.0 + 86400 - 2.5);
  EXPECT_DOUBLE_EQ(s.history.points[1].offset, -0.3 + 2.5);
  drift_estimate e;
  fit_drift(&s.history, &e);
  EXPECT_TRUE(e.usable);
  EXPECT_NEAR(e.drift, 2.5 * 86400 / (86400 - 2.5), 1e-6);
}

TEST(Upgrade, AnOlderEstimateIsKeptAsPriorKnowledge) {
  // The drift came from an earlier period of 2 days; the vouched one is 3 h long.
  shell_keeper_state old = parsed("1700000000 -30.0 172800 10800 -3.75\n");
  keeper_state s;
  state_refusals refused;
  convert_shell_state(&old, &s, &refused);
  EXPECT_EQ(refused.count, 0);
  ASSERT_EQ(s.history.count, 4);
  EXPECT_EQ(s.history.points[0].segment, 0);
  EXPECT_EQ(s.history.points[1].segment, 0);
  EXPECT_EQ(s.history.points[2].segment, 1);
  EXPECT_DOUBLE_EQ(s.history.points[1].at - s.history.points[0].at, 172800.0);
  EXPECT_LT(s.history.points[1].at, static_cast<double>(sync_time));
  drift_estimate e;
  fit_drift(&s.history, &e);
  EXPECT_TRUE(e.usable);
  EXPECT_NEAR(e.drift, drift_per_true_day(-30.0), 0.01);
  EXPECT_TRUE(s.drifter_known);
}

struct dropped_case {
  const char *line;
  bool have_sync;
  int points;
  bool known;
};

TEST(Upgrade, WhatIsNotKnownIsNotCarriedOver) {
  const dropped_case cases[] = {
      // A drift over less than six hours is no estimate; nothing vouched.
      {"none 2.5 21599 0 0.0\n", true, 0, false},
      // Exactly six hours is one.
      {"none 2.5 21600 0 0.0\n", true, 2, false},

      // Without clockdrift's state file there is no sync to place anything by.
      {"1700000000 2.5 86400 0 0.0\n", false, 0, false},
      // A vouched period without a measurement yet: its sync alone.
      {"1700000000 0.0 0 0 0.0\n", true, 1, true},
  };
  for (const dropped_case &c : cases) {
    shell_keeper_state old = parsed(c.line, c.have_sync);
    keeper_state s;
    state_refusals refused;
    convert_shell_state(&old, &s, &refused);
    EXPECT_EQ(s.history.count, c.points) << c.line;
    EXPECT_EQ(s.drifter_known, c.known) << c.line;
  }
}

// A value out of range in either file: refused with its file and name, and
// what rests on it is not taken over; the rest is.
struct range_case {
  const char *name;
  const char *line;
  epoch_seconds sync_time;
  double sync_offset;
  const char *suffix;
  const char *field;
  const char *value;
  int points;
  bool known;
};

TEST(Upgrade, ValuesOutOfRangeAreRefused) {
  const range_case cases[] = {
      // The vouched period goes; the drift measured before it stays.
      {"a sync offset of 1e9 s", "1700000000 -30.0 172800 10800 -3.75\n", sync_time, 1e9, "",
       "sync offset", "1000000000", 2, false},
      {"a sync offset of -1e9 s", "1700000000 2.5 86400 0 0.0\n", sync_time, -1e9, "",
       "sync offset", "-1000000000", 2, false},
      {"a sync offset just past a write's", "1700000000 2.5 86400 86400 2.5\n", sync_time, 2.001,
       "", "sync offset", "2.001", 2, false},
      {"a sync offset not a number", "1700000000 2.5 86400 0 0.0\n", sync_time, NAN, "",
       "sync offset", "nan", 2, false},
      // Nothing is placed by a sync no RTC holds.
      {"a sync time after 9999", "none 2.5 86400 0 0.0\n", 1000000000000000LL, 0.3, "", "sync time",
       "1e+15", 0, false},
      {"a sync time before 1970", "none 2.5 86400 0 0.0\n", -5, 0.3, "", "sync time", "-5", 0,
       false},
      // The drift goes; the vouched period stays.
      {"a drift no quartz has", "1700000000 150.0 86400 0 0.0\n", sync_time, 0.3, ".lifecycle",
       "drift", "150", 1, true},
      {"a period reaching before 1970", "1700000000 2.5 1800000000 0 0.0\n", sync_time, 0.3,
       ".lifecycle", "period", "1800000000", 1, true},
      {"a negative period", "1700000000 2.5 -86400 0 0.0\n", sync_time, 0.3, ".lifecycle", "period",
       "-86400", 1, true},
      // The last measurement goes; the sync stays.
      {"a last measurement before its sync", "1700000000 2.5 86400 -3600 0.0\n", sync_time, 0.3,
       ".lifecycle", "last measurement", "-3600", 3, true},
      {"a last measurement after 9999", "1700000000 2.5 86400 900000000000 2.5\n", sync_time, 0.3,
       ".lifecycle", "last measurement", "900000000000", 3, true},
  };
  for (const range_case &c : cases) {
    shell_keeper_state old;
    ASSERT_TRUE(parse_lifecycle_line(c.line, c.sync_time, true, &old)) << c.name;
    old.sync_offset = c.sync_offset;
    keeper_state s;
    state_refusals refused;
    convert_shell_state(&old, &s, &refused);
    ASSERT_EQ(refused.count, 1) << c.name;
    EXPECT_STREQ(refused.first[0].suffix, c.suffix) << c.name;
    EXPECT_EQ(refused.first[0].line, 1) << c.name;
    EXPECT_STREQ(refused.first[0].field, c.field) << c.name;
    EXPECT_STREQ(refused.first[0].text, c.value) << c.name;
    EXPECT_EQ(s.history.count, c.points) << c.name;
    EXPECT_EQ(s.drifter_known, c.known) << c.name;
    ASSERT_TRUE(history_valid(&s.history)) << c.name;
    for (int i = 0; i < s.history.count; ++i) {
      // Nothing refused reaches the history: every point is a time an RTC
      // holds, and the drifter is never reckoned a write's miss away.
      EXPECT_GE(s.history.points[i].at, 0.0) << c.name;
      EXPECT_LE(s.history.points[i].at, 253402300799.0) << c.name;
      EXPECT_LT(std::fabs(s.history.points[i].offset), 1000.0) << c.name;
    }
  }
}

TEST(Upgrade, ARefusalNamesTheFileItCameFrom) {
  shell_keeper_state old = parsed("1700000000 150.0 86400 0 0.0\n", true, 1e9);
  keeper_state s;
  state_refusals refused;
  convert_shell_state(&old, &s, &refused);
  testing::internal::CaptureStderr();
  report_state_refusals("/var/lib/clockdrift/rtcsync", &refused);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("/var/lib/clockdrift/rtcsync:1: sync offset 1000000000 is out of "
                     "range; the vouched period is not taken over\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("/var/lib/clockdrift/rtcsync.lifecycle:1: drift 150 is out of "
                     "range; no drift is taken over\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(s.history.count, 0);
  EXPECT_FALSE(s.drifter_known);
}

}  // namespace
