// The clock layer (clockdrift/rtc_clock.cpp) end to end: opening a node,
// also as descriptor 0; the tick wait (how long it polls, which reading it
// delivers, a clock that stops ticking); reads that fail and what the
// commands do then; and the close of every device the tool opened, on every
// path. The fault trials of tests/reliability/clock_fault_test.cpp go further
// (faults against every command, stalls, wall clock steps).
#include <gtest/gtest.h>

#include <cstdio>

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

// The virtual wall clock when the tool exited, in nanoseconds.
long long virtual_now_ns(const sim_env &env) {
  long long now = 0;
  std::string state = read_file(env.config + ".state");
  EXPECT_EQ(sscanf(state.c_str(), "now %lld", &now), 1) << state;
  return now;
}

struct tick_case {
  const char *name;
  long long start_ns;   // the virtual clock when the run begins; the clock shows it
  const char *printed;  // the first reading of the new second
  long long waited_ns;  // virtual time spent polling: 10 us a poll, nothing else
};

void PrintTo(const tick_case &c, std::ostream *os) { *os << c.name; }

class TickWait : public testing::TestWithParam<tick_case> {};

// -print reads one clock on its tick. The virtual clock moves 10 us on each
// poll and by the length of any sleep, so the time the run took tells how it
// polled: up to the tick, with no pause, and not one poll beyond it.
TEST_P(TickWait, PollsUntilTheSecondsChangeAndNoLonger) {
  const tick_case &c = GetParam();
  sim_env env = make_sim("clock virtual start=" + std::to_string(c.start_ns / 1000000000) + "." +
                         std::to_string(c.start_ns % 1000000000 + 1000000000).substr(1) +
                         " step=0.00001\nrtc $D\n");
  tool_result r = env.run({"-print", env.drifter});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.printed);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(virtual_now_ns(env) - c.start_ns, c.waited_ns);
}

INSTANTIATE_TEST_SUITE_P(
    E2E, TickWait,
    testing::Values(
        // 22:13:20.99995: the fifth poll sees 22:13:21.
        tick_case{"just_before_the_tick", 1700000000999950000LL, "Tue Nov 14 22:13:21 2023\n",
                  50000},
        // 22:13:20.00001: almost a whole second of polling.
        tick_case{"just_after_the_tick", 1700000000000010000LL, "Tue Nov 14 22:13:21 2023\n",
                  999990000},
        // Seconds going from 59 to 0 end the wait like any other change.
        tick_case{"minute_wraps", 1700000039500000000LL, "Tue Nov 14 22:14:00 2023\n", 500000000},
        tick_case{"day_wraps", 1700006399500000000LL, "Wed Nov 15 00:00:00 2023\n", 500000000}),
    [](const auto &info) { return std::string(info.param.name); });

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

struct close_case {
  const char *name;
  const char *drifter;  // the drifter's configuration after its path
  const char *master;
  std::vector<std::string> commands;
  int status;
};

void PrintTo(const close_case &c, std::ostream *os) { *os << c.name; }

class EveryOpenIsClosed : public testing::TestWithParam<close_case> {};

// Each device operation closes what it opened before it returns, also when a
// read or a set fails and when the run ends early with status 1.
TEST_P(EveryOpenIsClosed, OnEveryPath) {
  const close_case &c = GetParam();
  sim_env env = make_sim(std::string("clock virtual start=1700000100.25 step=0.0001\n") +
                         "rtc $D " + c.drifter + "\nrtc $M " + c.master + "\n");
  write_file(env.path("state"), "0.500000 1700000000 0.250000\n");
  std::vector<std::string> args = {"-r", env.path("state"), "-w", env.path("state")};
  args.insert(args.end(), c.commands.begin(), c.commands.end());
  args.push_back(env.drifter);
  args.push_back(env.master);
  tool_result r = env.run(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_GT(env.opens(env.drifter) + env.opens(env.master), 0) << env.log();
  EXPECT_EQ(env.closes(env.drifter), env.opens(env.drifter)) << env.log();
  EXPECT_EQ(env.closes(env.master), env.opens(env.master)) << env.log();
}

INSTANTIATE_TEST_SUITE_P(
    E2E, EveryOpenIsClosed,
    testing::Values(
        close_case{"print", "", "", {"-print"}, 0},
        close_case{"print_first_read_rejected", "fail=read", "", {"-print"}, 0},
        close_case{"print_read_rejected_while_waiting", "fail_reads_after=10", "", {"-print"}, 0},
        close_case{"print_clock_never_ticks", "fail=tick", "", {"-print"}, 0},
        close_case{"diff_second_read_rejected", "", "fail=read", {"-diff"}, 1},
        close_case{"sync", "", "", {"-sync"}, 0},
        close_case{"sync_set_rejected", "fail=set", "", {"-sync"}, 0},
        close_case{"sync_master_read_rejected", "", "fail=read", {"-sync"}, 1},
        close_case{"sync_drifter_read_rejected", "fail_reads_after=0", "", {"-sync"}, 1},
        close_case{"update", "", "", {"-update"}, 0}, close_case{"adjust", "", "", {"-adjust"}, 0},
        close_case{"adjust_set_rejected", "fail=set", "", {"-adjust"}, 0},
        close_case{
            "adjust_source_rejected_while_waiting", "", "fail_reads_after=10", {"-adjust"}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
