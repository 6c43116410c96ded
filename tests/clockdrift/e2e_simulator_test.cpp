// The device simulator itself: a client nobody here wrote (util-linux
// hwclock) reads a simulated RTC correctly; the clocks' rate and sets last
// across runs; the tool's calls all reach the simulator; the real-time mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "sim_env.h"

namespace {

TEST(Simulator, HwclockReadsTheSimulatedTime) {
  if (std::string(HWCLOCK_PROGRAM).empty()) GTEST_SKIP() << "hwclock (util-linux-extra) missing";
  if (!std::string(TOOL_EMULATOR).empty()) GTEST_SKIP() << "hwclock runs natively only";
  // The clock shows 2027-01-15 08:00:00.000 when hwclock starts; it refuses
  // update interrupts, so hwclock busy-waits for the tick at 08:00:01 and
  // reports the time as of its start. hwclock notes the time one more read
  // (one 10 us step) after the tick, hence the 10 us short of 08:00:00.
  sim_env env = make_sim("clock virtual start=1700000000.25 step=0.00001\nrtc $M time=1800000000\n");
  tool_options options;
  options.sim_config = env.config;
  tool_result r =
      run_tool(HWCLOCK_PROGRAM, {"--show", "--utc", "--noadjfile", "--rtc=" + env.master}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2027-01-15 07:59:59.999990+00:00\n");
  EXPECT_NE(env.last_calls().find("ioctl="), std::string::npos);
}

TEST(Simulator, RunsAreExactAndRepeatable) {
  const char *clocks = "clock virtual start=1700000000.123 step=0.000007\nrtc $D phase=0.3\nrtc $M rate=5\n";
  std::string first, second;
  {
    sim_env env = make_sim(clocks);
    first = env.run({"-diff", "-print", env.drifter, env.master}).out;
  }
  {
    sim_env env = make_sim(clocks);
    second = env.run({"-diff", "-print", env.drifter, env.master}).out;
  }
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second);
}

// A drifter gaining 864 s a day (0.01 s per second) against the master: it
// ticks 0.0099 s (1 - 1/1.01) before the master, and after a virtual day it is
// 864 s further ahead, continuing across runs through the state.
TEST(Simulator, RateGainsAgainstTheWallClockAcrossRuns) {
  sim_env env = make_sim("clock virtual start=1700000000 step=0.000001\nrtc $D rate=864\nrtc $M\n");
  double first = std::atof(env.run({"-diff", env.drifter, env.master}).out.c_str());
  EXPECT_NEAR(first, 0.0099, 0.000002);
  rewrite_config(env, "clock virtual start=1700086400 step=0.000001\nrtc $D rate=864\nrtc $M\n");
  double later = std::atof(env.run({"-diff", env.drifter, env.master}).out.c_str());
  EXPECT_NEAR(later, 864.0099, 0.000002);
}

// A jump of whole hours leaves the seconds field as it was: the tick wait
// compares only that field, so it still ends on the next real tick.
TEST(Simulator, SecondsThatJumpAreSeen) {
  sim_env env = make_sim(
      "clock virtual start=1700000000.5 step=0.00001\nrtc $D jump_after=10 jump_by=3600\nrtc $M\n");
  tool_result r = env.run({"-print", env.drifter});
  EXPECT_EQ(r.out, "Tue Nov 14 23:13:21 2023\n");
}

// Every clock and device call of the tool reaches the simulator: the ones
// counted here are the calls the tool makes for -sync (the 64-bit-time
// variants on 32-bit targets).
TEST(Simulator, TheToolsCallsDoNotBypassTheSimulator) {
  sim_env env = make_sim("clock virtual start=1700000000.25 step=0.00001\nrtc $D\nrtc $M\n");
  tool_result r = env.run({"-sync", "-r", env.path("none"), env.drifter, env.master});
  ASSERT_EQ(r.status, 0);
  std::string calls = env.last_calls();
  const bool time64 = sizeof(long) == 4;
  for (const char *name : {time64 ? "__ioctl_time64=" : "ioctl=",
                           time64 ? "__gettimeofday64=" : "gettimeofday=",
                           time64 ? "__clock_gettime64=" : "clock_gettime=",
                           time64 ? "__select64=1 " : "select=1 "}) {
    EXPECT_NE((calls + " ").find(name), std::string::npos) << name << " in " << calls;
  }
  EXPECT_NE(calls.find("open"), std::string::npos) << calls;
}

// Real-time mode: the clocks follow the system's clock, and so does the tool.
TEST(Simulator, RealTimeModeMeasuresAgainstTheSystemClock) {
  // In real time a busy host can preempt the tool between a tick and its
  // wall-clock read; a systematic fault (a lost fraction, a wrong sign) misses
  // on every run, a preemption on one, so up to three runs are allowed.
  std::string outputs;
  bool measured = false;
  for (int attempt = 0; attempt < 3 && !measured; ++attempt) {
    sim_env env = make_sim("clock real\nrtc $D phase=0.25\nrtc $M\n");
    tool_result r = env.run({"-diff", env.drifter, env.master});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(env.last_calls().find("gettimeofday"), std::string::npos) << "the real clock was read";
    outputs += r.out;
    measured = std::fabs(std::atof(r.out.c_str()) - 0.25) <= 0.05;
  }
  EXPECT_TRUE(measured) << "offsets measured: " << outputs;
}

}  // namespace
