// Faults the keeper's own rules must keep out, each tried where the rule is
// decided, without the simulator: cases that a slip in one line of the rule
// would let through while every everyday case still passes.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <string>

#include "decide.h"
#include "estimate.h"
#include "rtc_clock.h"

namespace {

// 2023-11-14 00:00:00 UTC, the build's time here.
constexpr double built = 1699920000.0;
// The newest measurement.
constexpr double newest = 1700000000.0;
constexpr double hour = 3600.0;
constexpr double day = 86400.0;
// The drifter is 0.3 s ahead at the newest measurement and gains 2.5 s a day.
constexpr double offset_at_newest = 0.3;
constexpr double drift_per_day = 2.5;
constexpr double raw_at_tick = 50000.0;

keeper_config names() {
  keeper_config c = {};
  strcpy(c.drifter, "/dev/rtc0");
  strcpy(c.master, "/dev/rtc1");
  strcpy(c.state, "/var/lib/clockdrift/rtcsync");
  strcpy(c.run_dir, "/run");
  return c;
}

// A clock showing `time` at raw_at_tick: the whole second, its tick the
// fraction earlier; the system clock shows `wall` then.
clock_reading reading_of(double time, double wall) {
  clock_reading r = {};
  r.asked = true;
  r.ticked = true;
  double whole = std::floor(time);
  epoch_to_rtc_time(static_cast<epoch_seconds>(whole), &r.fields);
  r.time = whole;
  r.raw = raw_at_tick - (time - whole);
  r.wall = wall - (time - whole);
  return r;
}

std::string messages(const step_plan *p) {
  std::string all;
  for (int i = 0; i < p->message_count; ++i) all += std::string(p->messages[i].text) + "\n";
  return all;
}

// A master that shows a time before the newest measurement, which is also the
// newest moment the keeper knew for certain, while the drifter on its course
// shows true time a day later: the master is refused however few points the
// course rests on, and the boot's clock is set no earlier than that moment.
// One point gives no fitted drift, only the offset measured then; it must
// weigh against such a master as a fitted course does.
TEST(KeeperFaults, AMasterBeforeTheNewestMeasurementIsRefusedWhateverTheHistory) {
  struct history_case {
    const char *name;
    int points;  // hourly, the last at `newest`
  };
  const history_case cases[] = {{"one point", 1}, {"two points", 2}, {"a day hourly", 25}};
  for (const history_case &c : cases) {
    SCOPED_TRACE(c.name);
    keeper_config config = names();
    keeper_state state;
    initial_keeper_state(&state);
    for (int i = 0; i < c.points; ++i) {
      double at = newest - hour * (c.points - 1 - i);
      drift_point p = {at, offset_at_newest + drift_per_day * (at - newest) / day, 0,
                       i ? hour : -1.0};
      ASSERT_TRUE(history_add(&state.history, &p));
    }
    state.drifter_known = true;
    state.certain_at = newest;
    drift_estimate estimate;
    fit_drift(&state.history, &estimate);
    ASSERT_EQ(estimate.fitted, c.points > 1);

    double now = newest + day;
    observation seen = {};
    seen.discipline_known = true;
    // A boot: the system clock starts at 1970.
    seen.master = reading_of(newest - hour, raw_at_tick);
    seen.drifter = reading_of(now + offset_at_newest + drift_per_day, raw_at_tick);
    seen.raw_now = raw_at_tick + 1.0;
    seen.boot_now = seen.raw_now;
    seen.wall_now = raw_at_tick + 1.0;
    decide_input in = {step_kind::boot, &seen, &state, &estimate, &config, built};
    step_plan plan;
    decide_step(&in, &plan);

    EXPECT_EQ(plan.master, master_judgement::before_certain) << messages(&plan);
    EXPECT_NE(plan.believed, believed_clock::master);
    EXPECT_EQ(plan.points_added, 0);
    EXPECT_EQ(plan.points_dropped, 0);
    EXPECT_EQ(plan.next.history.count, c.points) << "the measurements were dropped";
    EXPECT_FALSE(plan.write_drifter);
    ASSERT_EQ(plan.change, system_change::set);
    EXPECT_GE(plan.set_time, newest);
    // The drifter's reckoning: true time, less a day's drift while none is fitted.
    EXPECT_NEAR(plan.set_time, now, estimate.usable ? 0.5 : drift_per_day + 0.5);
    EXPECT_NE(messages(&plan).find("the newest time the keeper knew for certain"),
              std::string::npos)
        << messages(&plan);
  }
}

}  // namespace
