// The time up since the newest point, as the runs of the keeper count it:
// one boot, several boots, a suspend (off), a kernel frequency correction,
// a clock stepped between two runs of one boot, and the first run ever.
#include "uptime.h"

#include <gtest/gtest.h>

namespace {

// A device's clocks as a run sees them: the true time, the raw clock and
// CLOCK_BOOTTIME, and the error of the clock the keeper believes.
struct device {
  double real = 1700000000.0;
  double raw = 30.0;  // the first run comes 30 s into the boot
  double boot = 30.0;
  double believed_error = 0.0;

  run_clocks now() const { return {real + believed_error, raw, boot}; }
  void up(double s) {
    real += s;
    raw += s;
    boot += s;
  }
  void suspend(double s) {
    real += s;
    boot += s;
  }
  // Powered off for `s`, then booted: the next run comes `into_boot` in.
  void power_cycle(double s, double into_boot) {
    real += s + into_boot;
    raw = boot = into_boot;
  }
};

keeper_state fresh() {
  keeper_state s;
  initial_keeper_state(&s);
  return s;
}

// A point made at this run, as the keeper adds one.
void add_point(keeper_state *s, const device &d) {
  run_clocks c = d.now();
  drift_point p = {c.true_now, 0.1, 0, -1.0};
  ASSERT_TRUE(history_add(&s->history, &p));
  restart_up_count(s, &c);
}

double up_now(const keeper_state &s, const device &d) {
  run_clocks c = d.now();
  return up_since_newest_point(&s, &c);
}

void run(keeper_state *s, const device &d) {
  run_clocks c = d.now();
  note_run(s, &c);
}

TEST(Uptime, OneBootCountsEveryHourUp) {
  keeper_state s = fresh();
  device d;
  add_point(&s, d);
  for (int hour = 1; hour <= 3; ++hour) {
    d.up(3600);
    run_clocks c = d.now();
    EXPECT_TRUE(same_boot_as_last_run(&s, &c));
    EXPECT_DOUBLE_EQ(up_now(s, d), 3600.0 * hour);
    run(&s, d);
  }
  // Saved and loaded between two runs, the count goes on the same.
  char text[keeper_state_text_size];
  ASSERT_GT(format_keeper_state(&s, text, sizeof text), 0);
  keeper_state back;
  state_refusals refused;
  ASSERT_EQ(parse_keeper_state(text, &back, &refused), parse_ok);
  d.up(1800);
  EXPECT_DOUBLE_EQ(up_now(back, d), 3.5 * 3600);
}

TEST(Uptime, SeveralBootsCountOnlyTheirTimeUp) {
  keeper_state s = fresh();
  device d;
  add_point(&s, d);
  d.up(3600);
  run(&s, d);
  // The rest of the first boot after its last run is not seen: off.
  d.up(1200);
  d.power_cycle(8 * 3600, 40);
  run_clocks c = d.now();
  EXPECT_FALSE(same_boot_as_last_run(&s, &c));
  EXPECT_DOUBLE_EQ(up_now(s, d), 3600.0 + 40);
  run(&s, d);
  d.up(2 * 3600);
  EXPECT_DOUBLE_EQ(up_now(s, d), 3600.0 + 40 + 2 * 3600);
  run(&s, d);
  // A third boot up for longer than the second was at its last run, with
  // no suspend in either: still a boot of its own.
  d.power_cycle(3600, 3 * 86400);
  c = d.now();
  EXPECT_FALSE(same_boot_as_last_run(&s, &c));
  EXPECT_DOUBLE_EQ(up_now(s, d), 3600.0 + 40 + 2 * 3600 + 3 * 86400);
}

TEST(Uptime, ASuspendCountsAsOff) {
  keeper_state s = fresh();
  device d;
  add_point(&s, d);
  d.up(3600);
  run(&s, d);
  d.suspend(5 * 3600);
  d.up(1800);
  run_clocks c = d.now();
  EXPECT_TRUE(same_boot_as_last_run(&s, &c));
  EXPECT_DOUBLE_EQ(up_now(s, d), 3600.0 + 1800);
  // A suspend with no run before it: the same.
  run(&s, d);
  d.suspend(86400);
  d.up(60);
  EXPECT_DOUBLE_EQ(up_now(s, d), 3600.0 + 1800 + 60);
}

TEST(Uptime, AKernelFrequencyCorrectionKeepsTheBoot) {
  // On an oscillator 40 ppm fast the kernel runs CLOCK_BOOTTIME 40 ppm slower
  // than the raw clock (and a slew 500 ppm more): still the same boot, at
  // every hour of a day; a boot clock slower than the kernel can make it is
  // no longer this boot's.
  for (double ppm : {40.0, 500.0, 900.0}) {
    keeper_state s = fresh();
    device d;
    add_point(&s, d);
    for (int hour = 1; hour <= 24; ++hour) {
      d.up(3600);
      d.boot -= 3600 * ppm * 1e-6;
      run_clocks c = d.now();
      EXPECT_TRUE(same_boot_as_last_run(&s, &c)) << ppm << " ppm, hour " << hour;
      run(&s, d);
    }
  }
  keeper_state s = fresh();
  device d;
  add_point(&s, d);
  d.up(3600);
  d.boot -= 3600 * 2000e-6;
  run_clocks c = d.now();
  EXPECT_FALSE(same_boot_as_last_run(&s, &c));
}

struct step_case {
  const char *name;
  double error_at_first_run;   // of the clock believed, at the point
  double error_at_second_run;  // after the step
  double up;                   // the hour up, or the time passed by the clocks believed
};

TEST(Uptime, AClockSteppedBetweenTwoRunsOfOneBoot) {
  // The believed clock was off at the first run and set right before the
  // second (or the other way round): one boot still, and the raw clock
  // counts the hour up, as far as the times believed leave room for it.
  const step_case cases[] = {
      {"behind by 10 minutes, then set", -600.0, 0.0, 3600.0},
      {"behind by an hour and a half, then set", -5400.0, 0.0, 3600.0},
      {"ahead by 10 minutes, then set", 600.0, 0.0, 3000.0},
      {"right, then stepped 10 minutes back", 0.0, -600.0, 3000.0},
      {"right, then stepped 10 minutes ahead", 0.0, 600.0, 3600.0},
  };
  for (const step_case &c : cases) {
    keeper_state s = fresh();
    device d;
    d.up(7200);  // the boot was up two hours before the point
    d.believed_error = c.error_at_first_run;
    add_point(&s, d);
    d.up(3600);
    d.believed_error = c.error_at_second_run;
    run_clocks clocks = d.now();
    EXPECT_TRUE(same_boot_as_last_run(&s, &clocks)) << c.name;
    EXPECT_DOUBLE_EQ(up_now(s, d), c.up) << c.name;
  }
}

TEST(Uptime, NeverMoreThanTheTimePassedSinceThePoint) {
  keeper_state s = fresh();
  device d;
  add_point(&s, d);
  d.up(3600);
  // The believed clock stepped back 50 minutes: 10 of them passed since the point.
  d.believed_error = -3000.0;
  EXPECT_DOUBLE_EQ(up_now(s, d), 600.0);
  d.believed_error = -7200.0;
  EXPECT_DOUBLE_EQ(up_now(s, d), 0.0);
}

TEST(Uptime, TheFirstRunEverKnowsNoUpTime) {
  keeper_state s = fresh();
  device d;
  run_clocks c = d.now();
  EXPECT_FALSE(same_boot_as_last_run(&s, &c));
  EXPECT_LT(up_now(s, d), 0) << "no point";
  run(&s, d);
  EXPECT_LT(up_now(s, d), 0) << "no point after a run";
  add_point(&s, d);
  d.up(600);
  EXPECT_DOUBLE_EQ(up_now(s, d), 600.0);
}

TEST(Uptime, PointsOfAnOlderFileLeaveTheCountUnknownUntilTheNextPoint) {
  // A history without any run noted (as a version 1 file or the shell
  // keeper's leaves it): how long the device was up since its newest point
  // is not known, and stays so over the runs until a point is added.
  keeper_state s = fresh();
  device d;
  drift_point p = {d.real - 86400, 0.1, 0, -1.0};
  ASSERT_TRUE(history_add(&s.history, &p));
  EXPECT_LT(up_now(s, d), 0);
  run(&s, d);
  d.up(3600);
  EXPECT_LT(up_now(s, d), 0);
  run(&s, d);
  d.power_cycle(3600, 30);
  EXPECT_LT(up_now(s, d), 0);
  // The file keeps it unknown.
  char text[keeper_state_text_size];
  ASSERT_GT(format_keeper_state(&s, text, sizeof text), 0);
  state_refusals refused;
  ASSERT_EQ(parse_keeper_state(text, &s, &refused), parse_ok);
  EXPECT_EQ(refused.count, 0);
  EXPECT_LT(up_now(s, d), 0);
  add_point(&s, d);
  d.up(60);
  EXPECT_DOUBLE_EQ(up_now(s, d), 60.0);
}

}  // namespace
