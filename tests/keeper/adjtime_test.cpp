// hwclock's drift file taken as the keeper's first drift: what is read, when it
// is taken, and that the keeper's own measurements then outweigh it.
#include "adjtime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "drift.h"
#include "tool_run.h"
#include "upgrade.h"

namespace {

constexpr double kNow = 1700000000.0;

struct parse_case {
  const char *text;
  bool ok;
  double factor;
  double calibration;
  bool local;
};

TEST(Adjtime, TheFileAsHwclockWritesIt) {
  const parse_case cases[] = {
      {"2.500000 1699990000 0.000000\n1699900000\nUTC\n", true, 2.5, 1699900000, false},
      {"-0.125 1699990000 0.000000\n1699900000\nLOCAL\n", true, -0.125, 1699900000, true},
      {"0.000000 0 0.000000\n0\nUTC\n", true, 0, 0, false},
      {"2.5 1699990000 0\n1699900000\nUTC", true, 2.5, 1699900000, false},
      {"2.5 1699990000\n1699900000\nUTC\n", false, 0, 0, false},
      {"2.5 1699990000 0\n1699900000\n", false, 0, 0, false},
      {"2.5 1699990000 0\n1699900000\nGMT\n", false, 0, 0, false},
      {"2.5 1699990000 0\n1699900000\nUTC\nmore\n", false, 0, 0, false},
      {"nan 1699990000 0\n1699900000\nUTC\n", false, 0, 0, false},
      {"2.5 1699990000 0\n-5\nUTC\n", false, 0, 0, false},
      {"", false, 0, 0, false},
  };
  for (const parse_case &c : cases) {
    adjtime_file f;
    EXPECT_EQ(parse_adjtime(c.text, &f), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_DOUBLE_EQ(f.drift_factor, c.factor) << c.text;
    EXPECT_DOUBLE_EQ(f.last_calibration, c.calibration) << c.text;
    EXPECT_EQ(f.local, c.local) << c.text;
  }
}

// hwclock's clock below the root, the drifter.
std::string drifter(const std::string &root) { return root + "/dev/rtc0"; }

std::string root_with(const char *text) {
  std::string root = make_test_dir(
      ("adjtime_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))
          .c_str());
  EXPECT_EQ(system(("mkdir -p '" + root + "/etc' '" + root + "/dev'").c_str()), 0);
  write_file(drifter(root), "");
  if (text) write_file(root + "/etc/adjtime", text);
  return root;
}

TEST(Adjtime, AUtcClocksFactorIsTheFirstDrift) {
  // hwclock adds 2.5 s a day: the clock loses them.
  std::string root = root_with("2.500000 1699990000 0.000000\n1699900000\nUTC\n");
  keeper_state state;
  initial_keeper_state(&state);
  ASSERT_EQ(take_adjtime_from(root.c_str(), drifter(root).c_str(), kNow, &state),
            adjtime_result::taken);
  EXPECT_EQ(state.prior_source, drift_prior_source::adjtime);
  ASSERT_EQ(state.history.count, 2);
  EXPECT_LT(state.history.points[1].at, kNow) << "before any measurement of this run";
  drift_estimate e;
  fit_drift(&state.history, &e);
  ASSERT_TRUE(e.usable) << "a drift from the first boot on";
  EXPECT_NEAR(e.drift, drift_per_true_day(-2.5), 1e-9);
  // Once only: a history now exists.
  EXPECT_EQ(take_adjtime_from(root.c_str(), drifter(root).c_str(), kNow, &state),
            adjtime_result::not_needed);
  EXPECT_EQ(state.history.count, 2);
}

TEST(Adjtime, TheKeepersOwnMeasurementsOutweighIt) {
  std::string root = root_with("2.500000 1699990000 0.000000\n1699900000\nUTC\n");
  keeper_state state;
  initial_keeper_state(&state);
  ASSERT_EQ(take_adjtime_from(root.c_str(), drifter(root).c_str(), kNow, &state),
            adjtime_result::taken);
  // The drifter truly gains 1 s a day: two days of hourly measurements.
  for (int hour = 0; hour <= 48; ++hour) {
    double at = kNow + hour * 3600.0;
    drift_point p = {at, 0.3 + 1.0 * hour / 24.0, 1};
    ASSERT_TRUE(history_add(&state.history, &p));
  }
  drift_estimate e;
  fit_drift(&state.history, &e);
  ASSERT_TRUE(e.usable);
  EXPECT_NEAR(e.drift, 1.0, 0.05);
}

TEST(Adjtime, WhenItIsNotTaken) {
  struct case_ {
    const char *name;
    const char *text;  // null: no file
    adjtime_result result;
  };
  const case_ cases[] = {
      {"no file", nullptr, adjtime_result::missing},
      {"never calibrated", "0.000000 0 0.000000\n0\nUTC\n", adjtime_result::missing},
      {"a clock in local time", "2.5 1699990000 0\n1699900000\nLOCAL\n", adjtime_result::local},
      {"not hwclock's file", "hello\n", adjtime_result::damaged},
      {"no quartz clock's drift", "250 1699990000 0\n1699900000\nUTC\n", adjtime_result::damaged},
  };
  for (const case_ &c : cases) {
    std::string root = root_with(c.text);
    keeper_state state;
    initial_keeper_state(&state);
    EXPECT_EQ(take_adjtime_from(root.c_str(), drifter(root).c_str(), kNow, &state), c.result)
        << c.name;
    EXPECT_EQ(state.history.count, 0) << c.name;
    EXPECT_EQ(state.prior_source, drift_prior_source::none) << c.name;
  }
}

TEST(Adjtime, NeverOverAHistoryOrASecondTime) {
  std::string root = root_with("2.5 1699990000 0\n1699900000\nUTC\n");
  keeper_state state;
  initial_keeper_state(&state);
  drift_point p = {kNow - 3600, 0.1, 0};
  ASSERT_TRUE(history_add(&state.history, &p));
  EXPECT_EQ(take_adjtime_from(root.c_str(), drifter(root).c_str(), kNow, &state),
            adjtime_result::not_needed);
  EXPECT_EQ(state.history.count, 1);
  initial_keeper_state(&state);
  state.prior_source = drift_prior_source::adjtime;  // taken before, history since lost
  EXPECT_EQ(take_adjtime_from(root.c_str(), drifter(root).c_str(), kNow, &state),
            adjtime_result::not_needed);
  EXPECT_EQ(state.history.count, 0);
}

TEST(Adjtime, ThePriorEndsBeforeAnyMeasurementCanCome) {
  std::string root = root_with("2.5 1699990000 0\n1699900000\nUTC\n");
  struct case_ {
    const char *name;
    double now;
    double end;
  };
  const case_ cases[] = {
      {"a clock not set yet", 10.0, 1699900000.0 - 86400},
      {"a clock after the calibration", 1700500000.0, 1699900000.0 - 86400},
      {"a calibration ahead of the clock", 1699800000.0, 1699800000.0 - 86400},
  };
  for (const case_ &c : cases) {
    keeper_state state;
    initial_keeper_state(&state);
    ASSERT_EQ(take_adjtime_from(root.c_str(), drifter(root).c_str(), c.now, &state),
              adjtime_result::taken)
        << c.name;
    EXPECT_DOUBLE_EQ(state.history.points[1].at, c.end) << c.name;
  }
}

TEST(Adjtime, OnlyForHwclocksOwnClock) {
  std::string root = root_with("2.5 1699990000 0\n1699900000\nUTC\n");
  write_file(root + "/dev/rtc1", "");
  ASSERT_EQ(symlink("rtc1", (root + "/dev/rtc").c_str()), 0);
  keeper_state state;
  initial_keeper_state(&state);
  // /dev/rtc names rtc1: that is hwclock's clock, and rtc0 is another one.
  EXPECT_EQ(take_adjtime_from(root.c_str(), (root + "/dev/rtc1").c_str(), kNow, &state),
            adjtime_result::taken);
  for (const char *other : {"/dev/rtc0", "/elsewhere"}) {
    initial_keeper_state(&state);
    EXPECT_EQ(take_adjtime_from(root.c_str(), (root + other).c_str(), kNow, &state),
              adjtime_result::other_clock)
        << other;
  }
  EXPECT_EQ(state.history.count, 0);
}

}  // namespace
