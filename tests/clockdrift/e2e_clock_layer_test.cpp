// The clock layer end to end: the tick wait (how long it polls, which reading
// it delivers) and the close of every device the tool opened, on every path.
#include <gtest/gtest.h>

#include <cstdio>

#include "sim_env.h"

namespace {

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
