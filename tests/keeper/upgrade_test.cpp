// The shell keeper's state, converted once: its drift kept as prior
// knowledge when it was measured over six hours or more, its vouched period
// as measurements of the segment the drifter runs on.
#include "upgrade.h"

#include <gtest/gtest.h>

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
  convert_shell_state(&old, &s);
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
  convert_shell_state(&old, &s);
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
      // A drift no quartz has.
      {"none 150.0 86400 0 0.0\n", true, 0, false},
      // Without clockdrift's state file there is no sync to place anything by.
      {"1700000000 2.5 86400 0 0.0\n", false, 0, false},
      // A vouched period without a measurement yet: its sync alone.
      {"1700000000 0.0 0 0 0.0\n", true, 1, true},
  };
  for (const dropped_case &c : cases) {
    shell_keeper_state old = parsed(c.line, c.have_sync);
    keeper_state s;
    convert_shell_state(&old, &s);
    EXPECT_EQ(s.history.count, c.points) << c.line;
    EXPECT_EQ(s.drifter_known, c.known) << c.line;
  }
}

}  // namespace
