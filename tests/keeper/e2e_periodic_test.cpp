// The periodic step end to end: a measurement at every contact with the
// master, foreign writes found, and the system clock kept right while up.
#include <gtest/gtest.h>

#include <cmath>

#include "e2e_support.h"

namespace {

// Runs the keeper's periodic and status steps on a simulated device over hours and days, often
// with a system oscillator that is 40 ppm fast. Tests move the simulated time with advance(), call
// the step, and then compare the system clock's error, the saved history and the simulator's log
// of clock adjustments. Most begin with a boot or with measure_for_hours(), because the periodic
// step works from what earlier steps stored. Some disturb a clock in between to see whether the
// keeper corrects it, reports it or leaves it alone.
bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// A device whose oscillator runs 40 ppm fast: 3.5 s a day.
std::string fast_oscillator(const char *clock_extra = "") {
  // The additional text lands on the clock line before its newline, so it must begin with a blank,
  // as " ntp=on" does.
  return std::string("clock virtual start=1700000000 step=0.001 system_rate=40") + clock_extra +
         "\nrtc $D rate=2.5 time=1700000000 phase=0.3\nrtc $M\n";
}

struct uptime_case {
  const char *name;
  bool master;   // there while up
  double bound;  // the largest error at any step after the first hour
};

TEST(Periodic, TheSystemClockStaysRightWhileUp) {
  // Without the master the keeper steers by the drifter's reckoning, which is less exact, so ten
  // times the error is allowed.
  const uptime_case cases[] = {{"with the master", true, 0.01}, {"without it", false, 0.1}};
  for (const uptime_case &c : cases) {
    SCOPED_TRACE(c.name);
    keeper_device d = make_keeper_device(fast_oscillator());
    // Seven hours give a usable drift for the drifter, which the run without the master depends on
    // from its first step.
    measure_for_hours(d, 7);
    if (!c.master) unplug_master(d);
    double worst = 0, worst_before = 0;
    for (int hour = 0; hour < 72; ++hour) {
      advance(d, 3600);
      // Taken before the step, this is the error built up during the hour. Left uncorrected, 40
      // ppm would add 0.144 s an hour and break both bounds.
      double before = std::fabs(system_error(d));
      tool_result r = d.keeper("periodic");
      ASSERT_EQ(r.status, 0) << r.err;
      worst = std::max(worst, std::fabs(system_error(d)));
      worst_before = std::max(worst_before, before);
    }
    EXPECT_LT(worst, c.bound);
    // Between two steps the learnt frequency holds it.
    EXPECT_LT(worst_before, c.bound);
    keeper_state s = read_keeper_state(d);
    EXPECT_TRUE(s.frequency_learnt);
    // REALTIME runs (1 + 40e-6)(1 + f): f = 1 / (1 + 40e-6) - 1.
    EXPECT_NEAR(s.frequency_ppm, -40.0, c.master ? 0.5 : 2.0);
  }
}

TEST(Periodic, TheFirstHourLearnsAndTheNextBootAppliesIt) {
  keeper_device d = make_keeper_device(fast_oscillator());
  boot(d);
  ASSERT_EQ(d.keeper("boot").status, 0);
  advance(d, 3600);
  // 40 ppm for an hour: 0.144 s, stepped back.
  EXPECT_NEAR(system_error(d), 0.144, 0.01);
  tool_result r = d.keeper("periodic");
  EXPECT_TRUE(has(r.err, "system clock stepped -0.14")) << r.err;
  EXPECT_TRUE(has(r.err, "from " + d.env.master + " (the master)")) << r.err;
  EXPECT_LT(std::fabs(system_error(d)), 0.001);
  advance(d, 3600);
  EXPECT_LT(std::fabs(system_error(d)), 0.005) << "the frequency was not corrected";
  // A reboot starts without the kernel's correction; the boot step sets it again.
  boot(d);
  r = d.keeper("boot");
  ASSERT_EQ(r.status, 0) << r.err;
  auto frequencies = d.env.log_lines("frequency by");
  ASSERT_GE(frequencies.size(), 2u);
  double ppm = 0;
  sscanf(frequencies.back().c_str(), "frequency by %*s %lf", &ppm);
  EXPECT_NEAR(ppm, -40.0, 1.0) << frequencies.back();
  advance(d, 3600);
  EXPECT_LT(std::fabs(system_error(d)), 0.005);
}

TEST(Periodic, SmallErrorsAreSlewedNotStepped) {
  keeper_device d = make_keeper_device(kDevice);
  boot(d);
  ASSERT_EQ(d.keeper("boot").status, 0);
  // 50 ms lies between the 1 ms below which the clock is left alone and the 100 ms above which it
  // is stepped.
  devsimctl(d.env, {"step-system", "0.05"});
  tool_result r = d.keeper("periodic");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(has(r.err, "stepped")) << r.err;
  auto slews = d.env.log_lines("adjtime by");
  ASSERT_EQ(slews.size(), 1u);
  double offset = 0;
  sscanf(slews[0].c_str(), "adjtime by %*s offset=%lf", &offset);
  // The clock is 0.05 s ahead, so the slew has to be negative.
  EXPECT_NEAR(offset, -0.05, 0.002) << slews[0];
  // A slew works gradually, so time must pass before the error can be judged.
  advance(d, 600);
  EXPECT_LT(std::fabs(system_error(d)), 0.002);
}

TEST(Periodic, AnNtpClientsClockIsLeftAlone) {
  keeper_device d = make_keeper_device(fast_oscillator(" ntp=on"));
  boot(d);
  // The client set the clock before the boot step ran.
  char now[64];
  snprintf(now, sizeof now, "%.6f", clocks_now(d.env).true_time);
  devsimctl(d.env, {"set-system", now});
  tool_result r = d.keeper("boot");
  ASSERT_EQ(r.status, 0) << r.err;
  // Not even at boot: measured, saved and reported.
  EXPECT_TRUE(has(r.err, "the system clock is left alone: an NTP client has it")) << r.err;
  EXPECT_EQ(read_keeper_state(d).history.count, 1);
  devsimctl(d.env, {"step-system", "0.5"});
  advance(d, 3600);
  r = d.keeper("periodic");
  EXPECT_EQ(r.status, 0) << r.err;
  // The simulator's own record of what was done to the system clock.
  EXPECT_EQ(d.env.log_lines("systime set to").size(), 1u) << "only the client's own set";
  EXPECT_EQ(d.env.log_lines("systime stepped by").size(), 1u) << "only the test's own step";
  EXPECT_TRUE(d.env.log_lines("adjtime by").empty());
  EXPECT_TRUE(d.env.log_lines("frequency by").empty());
  // Still measured against the master.
  EXPECT_EQ(read_keeper_state(d).history.count, 2);
  r = d.keeper("status");
  EXPECT_TRUE(has(r.out, "NTP client: has the system clock (left alone)")) << r.out;
}

TEST(Periodic, AFailedDrifterWriteLeavesWhatTheKeeperKnew) {
  // 5.5 s a day leaves the write bound after 8 h; every write fails.
  keeper_device d = make_keeper_device(
      "clock virtual start=1700000000 step=0.001\n"
      "rtc $D rate=5.5 time=1700000000 phase=0.3 fail=set\nrtc $M\n");
  measure_for_hours(d, 7);
  advance(d, 3600);
  tool_result r = d.keeper("periodic");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(has(r.err, "cannot write " + d.env.drifter)) << r.err;
  EXPECT_TRUE(has(r.err, "it is reckoned from as before")) << r.err;
  keeper_state s = read_keeper_state(d);
  EXPECT_TRUE(s.drifter_known) << "the mark of a write that never happened stayed";
  EXPECT_EQ(s.history.count, 9);
  // The next boot without the master reckons from the course, not the raw drifter.
  advance(d, 86400);
  unplug_master(d);
  boot(d);
  r = d.keeper("boot");
  EXPECT_EQ(r.status, 0) << r.err;
  size_t at = r.err.find("taken off for a drift of ");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_NEAR(std::stod(r.err.substr(at + 25)), 5.5, 0.01) << r.err;
  EXPECT_LT(std::fabs(system_error(d)), 0.05);
}

// While up, the keeper's system clock and the drifter on its course are two
// votes against a master that jumps.
TEST(Periodic, WhileUpAMasterThatTwoClocksContradictIsRefusedThenBelievedWhenItHolds) {
  keeper_device d = make_keeper_device(kDevice);
  measure_for_hours(d, 8);
  if (read_keeper_state(d).last_run_at == 0) {
    GTEST_SKIP() << "waits for the state file to keep the last run";
  }
  char value[64];
  snprintf(value, sizeof value, "%.6f", clocks_now(d.env).true_time + 59 * 60);
  devsimctl(d.env, {"set-rtc", d.env.master, value});
  advance(d, 3600);
  int points = read_keeper_state(d).history.count;
  tool_result r = d.keeper("periodic");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(has(r.err, "(a jump)")) << r.err;
  EXPECT_LT(std::fabs(system_error(d)), 0.01) << r.err;
  EXPECT_TRUE(d.env.sets().empty()) << "the drifter was written from the jump";
  EXPECT_EQ(read_keeper_state(d).history.count, points);
  // The frequency learnt from the good readings stays (the oscillator is right).
  EXPECT_NEAR(read_keeper_state(d).frequency_ppm, 0.0, 0.5);
  // It holds an hour later: it was set, and is believed.
  advance(d, 3600);
  r = d.keeper("periodic");
  EXPECT_TRUE(has(r.err, "it was set, not a glitch")) << r.err;
  EXPECT_NEAR(system_error(d), 59 * 60, 0.01) << r.err;
}

TEST(Periodic, AForeignWriteIsFoundAndStartsANewSegment) {
  // The names only label the trace: to the keeper both writers look the same, a drifter that was
  // set by someone else.
  for (const char *writer : {"hwclock --systohc", "the 11-minute mode"}) {
    SCOPED_TRACE(writer);
    keeper_device d = make_keeper_device(kDevice);
    measure_for_hours(d, 8);
    // The system clock (right) copied into the drifter.
    sim_clocks now = clocks_now(d.env);
    char value[64];
    snprintf(value, sizeof value, "%.6f", now.system);
    devsimctl(d.env, {"set-rtc", d.env.drifter, value});
    advance(d, 3600);
    // Read before the step, while the history still has a single segment.
    int segment = read_keeper_state(d).history.points[0].segment;
    tool_result r = d.keeper("periodic");
    EXPECT_EQ(r.status, 0) << r.err;
    // After eight hours the drifter was about 0.3 + 8 * 2.5 / 24 = 1.13 s ahead. The write took
    // that away, so it now lies about 1.13 s below its expected course, hence the minus sign.
    EXPECT_TRUE(has(r.err, d.env.drifter + " is -")) << r.err;
    EXPECT_TRUE(has(r.err, "off the course of its drift")) << r.err;
    keeper_state s = read_keeper_state(d);
    EXPECT_EQ(s.history.points[s.history.count - 1].segment, segment + 1);
    // Reported once: the next step is on the new course.
    advance(d, 3600);
    r = d.keeper("periodic");
    EXPECT_FALSE(has(r.err, "off the course")) << r.err;
    // And a boot without the master reckons from the new segment with the pooled drift.
    advance(d, 86400);
    unplug_master(d);
    boot(d);
    r = d.keeper("boot");
    // The new segment spans only one hour, too little for a drift of its own, so the eight hours
    // before the write must still count.
    EXPECT_TRUE(has(r.err, "taken off for a drift of 2.5")) << r.err;
    EXPECT_LT(std::fabs(system_error(d)), 0.05);
  }
}

TEST(Periodic, WithoutTheMasterNothingIsMeasured) {
  keeper_device d = make_keeper_device(kDevice);
  measure_for_hours(d, 2);
  unplug_master(d);
  advance(d, 3600);
  tool_result r = d.keeper("periodic");
  EXPECT_EQ(r.status, 0) << r.err;
  // The first measurement and two hourly ones: the step without the master added none.
  EXPECT_EQ(read_keeper_state(d).history.count, 3);
  EXPECT_TRUE(d.env.sets().empty());
}

TEST(Status, ShowsTheEstimateTheLastMeasurementAndTheSystemClock) {
  keeper_device d = make_keeper_device(fast_oscillator());
  tool_result r = d.keeper("status");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "drift: not measured yet")) << r.out;
  EXPECT_TRUE(has(r.out, "last measurement: none")) << r.out;
  // Status must work before any state exists, and must not create it.
  EXPECT_TRUE(folder_entries(d.env.path("var")).empty()) << "status wrote something";
  measure_for_hours(d, 7);
  advance(d, 600);
  r = d.keeper("status");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "drift: 2.5")) << r.out;
  // Seven hours are 25200 s, and only the leading digits are compared because the exact moments of
  // the readings vary a little.
  EXPECT_TRUE(has(r.out, "(1 sigma), resting on 252")) << r.out;
  // The simulation starts at 1700000000, which is 2023-11-14 22:13:20 UTC, and seven hours later
  // it is 05:13:20 on the next day.
  EXPECT_TRUE(has(r.out, " s of measurement up to 2023-11-15 05:13:")) << r.out;
  EXPECT_TRUE(has(r.out, "last measurement: 2023-11-15 ")) << r.out;
  EXPECT_TRUE(has(r.out, ", 600 s ago by the system clock; the drifter was ")) << r.out;
  double learnt = 0, applied = 0;
  size_t at = r.out.find("system clock frequency correction: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // Both numbers must be found, or the comparisons below would run on the zeros they start with.
  ASSERT_EQ(
      sscanf(r.out.c_str() + at,
             "system clock frequency correction: %lf ppm learnt (the kernel applies %lf ppm now)",
             &learnt, &applied),
      2)
      << r.out;
  EXPECT_NEAR(learnt, -40.0, 0.1);
  // The learnt value must also be in force in the kernel, not merely saved in the state.
  EXPECT_NEAR(applied, learnt, 0.001);
  EXPECT_TRUE(has(r.out, "NTP client: none (the keeper keeps the clock)")) << r.out;
  EXPECT_TRUE(d.env.sets().empty());
}

}  // namespace
