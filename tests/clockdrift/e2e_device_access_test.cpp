// Opening and reading the clocks end to end: a node that opens as descriptor
// 0, a clock that stops ticking, and reads that fail.
#include <gtest/gtest.h>
#include <stdio.h>

#include "sim_env.h"

namespace {

tool_options stdin_closed() {
  tool_options o;
  o.close_stdin = true;
  return o;
}

// With standard input closed the first node opens as descriptor 0, which is a
// good descriptor.
TEST(StandardInputClosed, NodeOpenedAsDescriptorZeroIsRead) {
  sim_env env = make_sim(kTwoClocks);
  tool_result r = env.run({"-print", env.drifter, env.master}, stdin_closed());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Sun Sep 13 12:26:41 2020\nTue Nov 14 22:13:22 2023\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(env.log().find("open " + env.drifter + " ro fd=0"), std::string::npos) << env.log();
}

// The same for the set: the drifter opened read-write as descriptor 0 is set.
TEST(StandardInputClosed, DrifterOpenedAsDescriptorZeroIsSet) {
  sim_env env = make_sim(kTwoClocks);
  tool_result r =
      env.run({"-sync", "-r", env.path("none"), env.drifter, env.master}, stdin_closed());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(env.log().find("open " + env.drifter + " rw fd=0"), std::string::npos) << env.log();
  auto sets = env.sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].value, 1700000001);
}

// A clock that does not tick ends the wait after 2 seconds with a message;
// callers report a failed read. That the 2 seconds are the monotonic clock's,
// not the settable wall clock's, is shown where the wall clock is stepped
// during the wait (tests/reliability, WallClockStep).
TEST(StoppedClock, NeverTickingEndsTheMeasurementAfterTwoSeconds) {
  sim_env env = make_sim("clock virtual start=1700000000 step=0.00001\nrtc $D fail=tick\nrtc $M\n");
  tool_result r = env.run({"-diff", env.drifter, env.master});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "RTC device " + env.drifter +
                       " did not tick within 2 seconds\nError -1 reading " + env.drifter + "\n");
  // The wait lasted two seconds of virtual time, not more.
  std::string state = read_file(env.config + ".state");
  long long now = 0;
  ASSERT_EQ(sscanf(state.c_str(), "now %lld", &now), 1);
  EXPECT_GE(now, 1700000002000000000LL);
  EXPECT_LT(now, 1700000002001000000LL);
}

TEST(StoppedClock, StopDuringPrintIsReportedAndTheOtherClockShown) {
  sim_env env = make_sim(
      "clock virtual start=1700000000.25 step=0.00001\nrtc $D time=1600000000\nrtc $M "
      "stop_after=5\n");
  tool_result r = env.run({"-print", env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Sun Sep 13 12:26:41 2020\n");
  EXPECT_EQ(r.err, "RTC device " + env.master +
                       " did not tick within 2 seconds\nError -1 reading " + env.master + "\n");
}

// A failed read in -print: "Error %i reading %s", no time for that clock, the
// other clock still printed, status 0.
TEST(ReadFailure, PrintReportsItAndShowsTheOtherClock) {
  sim_env env = make_sim(std::string(kTwoClocks) + "rtc $D.bad fail=read\nrtc $D.gone fail=open\n");
  tool_result r = env.run({"-print", env.drifter + ".bad", env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Tue Nov 14 22:13:21 2023\n");
  EXPECT_EQ(r.err, "Error -1 reading " + env.drifter + ".bad\n");

  r = env.run({"-print", env.drifter + ".gone", env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Tue Nov 14 22:13:22 2023\n");
  EXPECT_EQ(r.err, "Error accessing RTC device " + env.drifter + ".gone\nError -1 reading " +
                       env.drifter + ".gone\n");
}

// A master that cannot be read in -sync, a source that cannot be read in
// -adjust: reported, nothing set, nothing saved, status 1.
TEST(ReadFailure, SyncWithUnreadableMasterSetsAndSavesNothing) {
  sim_env env =
      make_sim("clock virtual start=1700000000.25 step=0.00001\nrtc $D\nrtc $M fail=read\n");
  tool_result r = env.run(
      {"-sync", "-print", "-r", env.path("none"), "-w", env.path("out"), env.drifter, env.master});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error -1 reading " + env.master + "\n");
  EXPECT_TRUE(env.sets().empty());
  EXPECT_EQ(env.opens(env.drifter), 0);
  EXPECT_EQ(folder_entries(env.dir),
            (std::vector<std::string>{"devsim.conf", "devsim.conf.log", "devsim.conf.state"}));
}

TEST(ReadFailure, AdjustWithUnreadableSourceSetsAndSavesNothing) {
  sim_env env =
      make_sim("clock virtual start=1700000000.25 step=0.00001\nrtc $D\nrtc $M fail=open\n");
  write_file(env.path("state"), "0.5 1600000000 0.0\n");
  tool_result r =
      env.run({"-adjust", "-r", env.path("state"), "-w", env.path("out"), env.drifter, env.master});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error accessing RTC device " + env.master + "\nError -1 reading " + env.master + "\n");
  EXPECT_EQ(env.opens(env.drifter), 0);
  EXPECT_EQ(read_file(env.path("out")), "");
}

}  // namespace
