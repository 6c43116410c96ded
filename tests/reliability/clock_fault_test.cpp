// Clock faults end to end: clocks that stop, reads that start failing, a
// drifter that rejects the set, a master that disappears in the middle of a
// run, seconds that jump, and readings with fields out of range. The tool must
// end (the harness's safety timeout never fires), never crash, print the
// messages the failure calls for, and never set a clock to a time that was not
// read or computed from a reading.
// The clock layer's everyday cases, which also run against the ARMv7 binary,
// are in tests/clockdrift/e2e_rtc_clock_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <utility>
#include <vector>

#include "reliability_support.h"

namespace {

constexpr long long kStart = 1700432000;  // what both clocks show when the run begins
const char kStateLine[] = "0.500000 1700000000 0.250000\n";

struct clock_fault_case {
  const char *name;
  const char *drifter_faults;
  const char *master_faults;
  std::vector<std::string> commands;
  int status;
  const char *err;  // exact standard error; $D and $M stand for the device paths
  std::string out;  // regular expression for standard output
  int sets_taken;   // clock sets the drifter accepted
  bool saved;       // the state file holds a new whole line afterwards (-adjust
                    // rewrites the loaded line unchanged: false)
};

void PrintTo(const clock_fault_case &c, std::ostream *os) { *os << c.name; }

class ClockFault : public ::testing::TestWithParam<clock_fault_case> {};

TEST_P(ClockFault, EndsWithTheMessagesAndSetsNothingUnread) {
  const clock_fault_case &c = GetParam();
  sim_env sim = make_sim(drifting_pair(kStart, c.drifter_faults, c.master_faults));
  std::string state = sim.dir + "/rtcsync";
  write_file(state, kStateLine);
  std::vector<std::string> args = {"-r", state, "-w", state};
  args.insert(args.end(), c.commands.begin(), c.commands.end());
  args.push_back(sim.drifter);
  args.push_back(sim.master);
  tool_options options;
  tool_result r = sim.run(args, options);

  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.err, sim.expand(c.err));
  EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
  std::vector<std::string> sets = sim.log_lines("set ");
  EXPECT_EQ(static_cast<int>(sets.size()), c.sets_taken) << (sets.empty() ? "" : sets.front());
  std::string after = read_file(state);
  EXPECT_TRUE(is_state_line(after)) << after;
  if (c.saved)
    EXPECT_NE(after, kStateLine);
  else
    EXPECT_EQ(after, kStateLine);
}

const char kTimeLine[] = R"(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\n)";
const char kNoTick[] = "RTC device $M did not tick within 2 seconds\nError -1 reading $M\n";
const char kDrifterNoTick[] = "RTC device $D did not tick within 2 seconds\nError -1 reading $D\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, ClockFault,
    ::testing::Values(
        // Stops and failing reads.
        clock_fault_case{
            "master_never_ticks", "", "fail=tick", {"-diff"}, 1, kNoTick, "", 0, false},
        clock_fault_case{"master_stops_mid_measurement",
                         "",
                         "stop_after=3",
                         {"-diff"},
                         1,
                         kNoTick,
                         "",
                         0,
                         false},
        clock_fault_case{"drifter_stops_after_the_set",
                         "stop_after=0",
                         "",
                         {"-sync"},
                         1,
                         kDrifterNoTick,
                         "",
                         1,
                         false},
        clock_fault_case{"master_reads_fail_after_2_polls",
                         "",
                         "fail_reads_after=2",
                         {"-diff"},
                         1,
                         "Error -1 reading $M\n",
                         "",
                         0,
                         false},
        clock_fault_case{"master_reads_fail_during_update",
                         "",
                         "fail_reads_after=2",
                         {"-update"},
                         1,
                         "Error -1 reading $M\n",
                         "",
                         0,
                         false},
        // The drifter refuses the time.
        clock_fault_case{"drifter_rejects_the_sync", "fail=set", "", {"-sync"}, 0, "", "", 0, true},
        clock_fault_case{
            "drifter_rejects_the_adjust", "fail=set", "", {"-adjust"}, 0, "", kTimeLine, 0, false},
        // The master disappears between two commands of one run.
        clock_fault_case{"master_gone_before_sync",
                         "",
                         "vanish_after_opens=1",
                         {"-diff", "-sync"},
                         1,
                         "Error accessing RTC device $M\nError -1 reading $M\n",
                         R"(-?\d+\.\d{6}\n)",
                         0,
                         false},
        clock_fault_case{"master_gone_before_adjust",
                         "",
                         "vanish_after_opens=1",
                         {"-print", "-adjust"},
                         1,
                         "Error accessing RTC device $M\nError -1 reading $M\n",
                         std::string(kTimeLine) + kTimeLine,
                         0,
                         false},
        clock_fault_case{"master_gone_before_update",
                         "",
                         "vanish_after_opens=1",
                         {"-diff", "-update"},
                         1,
                         "Error accessing RTC device $M\nError -1 reading $M\n",
                         R"(-?\d+\.\d{6}\n)",
                         0,
                         false},
        // Seconds that jump between two polls are a change like any other.
        clock_fault_case{"master_jumps_back_5s",
                         "",
                         "jump_after=2 jump_by=-5",
                         {"-diff"},
                         0,
                         "",
                         R"(-?\d+\.\d{6}\n)",
                         0,
                         false},
        clock_fault_case{
            "master_jumps_ahead_7s",
            "",
            "jump_after=2 jump_by=7",
            {"-diff", "-update"},
            0,
            "",
            R"(-?\d+\.\d{6}\ncurrent time = \d+, time since sync = \d+, diff = -?\d+\.\d{6}, drift = -?\d+\.\d{6}\nEst drift is -?\d+\.\d{6} seconds per day\n)",
            0,
            true},
        // Readings with fields out of range.
        clock_fault_case{"master_second_60_print",
                         "",
                         "fields=sec:60 fields_after=1",
                         {"-print"},
                         0,
                         "",
                         std::string(kTimeLine) + kTimeLine,
                         0,
                         false},
        // The reading with second 60 is copied as read and refused like a
        // kernel refuses it; the master then never leaves second 60.
        clock_fault_case{"master_second_60_sync",
                         "",
                         "fields=sec:60 fields_after=1",
                         {"-sync"},
                         1,
                         kNoTick,
                         "",
                         0,
                         false},
        clock_fault_case{
            "master_month_12_sync", "", "fields=mon:12", {"-sync"}, 0, "", "", 0, true},
        clock_fault_case{"master_month_12_diff",
                         "",
                         "fields=mon:12",
                         {"-diff"},
                         0,
                         "",
                         R"(-?\d+\.\d{6}\n)",
                         0,
                         false},
        clock_fault_case{
            "master_day_0_adjust", "", "fields=mday:0", {"-adjust"}, 0, "", kTimeLine, 1, false},
        clock_fault_case{"master_year_10000_print",
                         "",
                         "fields=year:8100",
                         {"-print"},
                         0,
                         "",
                         std::string(kTimeLine) + R"(.*\n)",
                         0,
                         false},
        // Normalised for the arithmetic; the time written is the computed one, valid.
        clock_fault_case{"master_negative_fields_adjust",
                         "",
                         "fields=min:-1,hour:-1",
                         {"-adjust"},
                         0,
                         "",
                         kTimeLine,
                         1,
                         false}),
    [](const ::testing::TestParamInfo<clock_fault_case> &info) {
      return std::string(info.param.name);
    });

// A -sync whose master jumps writes the master's reading, the jumped time:
// the set comes from a reading and from nothing else.
TEST(ClockFaultSet, SyncAfterAJumpSetsTheTimeTheMasterShowed) {
  for (int jump : {-5, 7, -3600}) {
    SCOPED_TRACE("jump " + std::to_string(jump));
    sim_env sim =
        make_sim_in(make_test_dir(("clock_fault_sync_jump_" + std::to_string(jump)).c_str()),
                    drifting_pair(kStart, "", "jump_after=2 jump_by=" + std::to_string(jump)));
    tool_options options;
    tool_result r = sim.run({"-sync", sim.drifter, sim.master}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> sets = sim.log_lines("set ");
    ASSERT_EQ(sets.size(), 1u);
    long long seconds = std::stoll(sets[0].substr(sets[0].find(' ', 4) + 1));
    // The master showed kStart (its phase is 0.625), jumped at its third poll.
    EXPECT_GE(seconds, kStart + jump);
    EXPECT_LE(seconds, kStart + jump + 1);
  }
}

// The wall clock is stepped by an hour, ahead or back, while the tool waits for
// a tick: the wait runs on the monotonic clock, so a clock that ticks is read
// as usual and one that does not is given up after 2 seconds, no more, no less.
struct wall_step_case {
  const char *name;
  const char *master_faults;
  long long step_by;
  int status;
  const char *err;  // $M stands for the master's path
  std::string out;
};

void PrintTo(const wall_step_case &c, std::ostream *os) { *os << c.name; }

class WallClockStep : public ::testing::TestWithParam<wall_step_case> {};

#ifndef SANITIZER_RUNTIME
#define SANITIZER_RUNTIME ""
#endif

TEST_P(WallClockStep, TheTickWaitRunsOnTheMonotonicClock) {
  const wall_step_case &c = GetParam();
  sim_env sim = make_sim(drifting_pair(kStart, "", c.master_faults));
  tool_options options;
  options.timeout_seconds = 30;
  std::string sanitizer = SANITIZER_RUNTIME;
  // The last LD_PRELOAD entry is the one the loader takes.
  options.env = {"LD_PRELOAD=" + (sanitizer.empty() ? "" : sanitizer + " ") + WALL_CLOCK_STEP_LIB +
                     " " + DEVSIM_LIB,
                 "WALL_STEP_AT=" + std::to_string(kStart) + ".1",
                 "WALL_STEP_BY=" + std::to_string(c.step_by)};
  // The master alone: the one clock is the drifter of -print.
  tool_result r = sim.run({"-print", sim.master}, options);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.err, sim.expand(c.err));
  EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
  // The wait took the virtual time it should: until the master's tick 0.375 s
  // in, or the 2 s bound.
  long long now = 0;
  ASSERT_EQ(sscanf(read_file(sim.config + ".state").c_str(), "now %lld", &now), 1);
  double waited = static_cast<double>(now - kStart * 1000000000LL) / 1e9;
  double expected = c.status == 0 && c.err[0] == '\0' ? 0.375 : 2.0;
  EXPECT_GE(waited, expected);
  EXPECT_LT(waited, expected + 0.001);
}

const char kMasterNoTick[] = "RTC device $M did not tick within 2 seconds\nError -1 reading $M\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, WallClockStep,
    ::testing::Values(wall_step_case{"ticking_clock_wall_ahead_an_hour", "", 3600, 0, "",
                                     "Sun Nov 19 22:13:21 2023\n"},
                      wall_step_case{"ticking_clock_wall_back_an_hour", "", -3600, 0, "",
                                     "Sun Nov 19 22:13:21 2023\n"},
                      wall_step_case{"stopped_clock_wall_ahead_an_hour", "fail=tick", 3600, 0,
                                     kMasterNoTick, ""},
                      wall_step_case{"stopped_clock_wall_back_an_hour", "fail=tick", -3600, 0,
                                     kMasterNoTick, ""}),
    [](const ::testing::TestParamInfo<wall_step_case> &info) {
      return std::string(info.param.name);
    });

// The process is held up inside the tick wait (the simulator makes one read of
// the clock take 1.2 s more, before or after it samples the clock, as a
// stopped or preempted process sees it): the change that poll saw cannot be
// placed in time and is not used; the wait goes on to the next change.
struct stall_case {
  const char *name;
  const char *master_faults;
  const char *out;  // what -print of the master prints
  double waited;    // virtual seconds the wait took
};

void PrintTo(const stall_case &c, std::ostream *os) { *os << c.name; }

class TickWaitStall : public ::testing::TestWithParam<stall_case> {};

TEST_P(TickWaitStall, ALateTickIsNotUsed) {
  const stall_case &c = GetParam();
  sim_env sim = make_sim(drifting_pair(kStart, "", c.master_faults));
  tool_options options;
  // The master alone: it ticks 0.375 s into the run, and a second later again.
  tool_result r = sim.run({"-print", sim.master}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, c.out);
  long long now = 0;
  ASSERT_EQ(sscanf(read_file(sim.config + ".state").c_str(), "now %lld", &now), 1);
  double waited = static_cast<double>(now - kStart * 1000000000LL) / 1e9;
  EXPECT_GE(waited, c.waited);
  EXPECT_LT(waited, c.waited + 0.001);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TickWaitStall,
    ::testing::Values(
        // Not held up: the first change, 0.375 s in.
        stall_case{"none", "", "Sun Nov 19 22:13:21 2023\n", 0.375},
        // Held up before a poll long before the tick: that poll sees a change
        // that happened during the hold-up; the next one, at 1.375 s, is used.
        stall_case{"before_an_early_poll", "stall_after=5 stall_by=1.2 stall_where=before",
                   "Sun Nov 19 22:13:22 2023\n", 1.375},
        // Held up right after the poll that saw the tick: the change is seen
        // in time but stamped late; the change after it came during the
        // hold-up too; the one at 2.375 s is used.
        stall_case{"after_the_tick_poll", "stall_after=37499 stall_by=1.2 stall_where=after",
                   "Sun Nov 19 22:13:23 2023\n", 2.375},
        // Shorter than a tick's distance: the change is seen after the
        // hold-up but placed to within 0.1 s, and is not used; the next one is.
        stall_case{"short_hold_up_before_the_tick",
                   "stall_after=37000 stall_by=0.05 stall_where=before",
                   "Sun Nov 19 22:13:22 2023\n", 1.375},
        // Held up briefly right after the poll that saw the tick: the phase is
        // known, so the wait sleeps until just before the next tick, and sees
        // it at 1.375 s (waking after it would make the wait a second longer).
        stall_case{"short_hold_up_after_the_tick_poll",
                   "stall_after=37499 stall_by=0.05 stall_where=after",
                   "Sun Nov 19 22:13:22 2023\n", 1.375},
        // A suspend before an early poll: CLOCK_BOOTTIME sees it, the change
        // it hides is not used, the next one is.
        stall_case{"suspend_before_an_early_poll",
                   "stall_after=5 stall_by=1.2 stall_where=before stall_as=suspend",
                   "Sun Nov 19 22:13:22 2023\n", 1.375}),
    [](const ::testing::TestParamInfo<stall_case> &info) { return std::string(info.param.name); });

// The wall clock stepped or slewed in the middle of the measurement (an NTP
// client starting beside the tool at boot): the offset is the true one, as
// without the step, for -diff and for the sync offset -sync saves; the sync
// time -sync saves is the wall clock's, step and all. The event comes after
// the first read of the clock measured second (the master for -diff, the
// drifter for -sync), between the two ticks.
struct wall_event_case {
  const char *name;
  const char *event;  // the simulator's keys for it
  double step;        // what it moves the wall clock by before the save
};

void PrintTo(const wall_event_case &c, std::ostream *os) { *os << c.name; }

class WallClockEvent : public ::testing::TestWithParam<wall_event_case> {};

TEST_P(WallClockEvent, InsideTheMeasurementDoesNotEnterTheOffset) {
  const wall_event_case &c = GetParam();
  auto run = [&](const std::string &name, bool with_event, const std::string &command) {
    std::string event = with_event ? c.event : "";
    bool on_master = command == "-diff";
    sim_env sim =
        make_sim_in(make_test_dir(name.c_str()),
                    drifting_pair(kStart, on_master ? "" : event, on_master ? event : ""));
    std::string state = sim.dir + "/rtcsync";
    tool_result r = sim.run({"-r", state, "-w", state, command, sim.drifter, sim.master});
    if (with_event) {
      bool step = std::string(c.event).rfind("system_step", 0) == 0;
      EXPECT_EQ(sim.log_lines(step ? "systime stepped by " : "system-slew ").size(), 1u)
          << "the event did not happen: the test shows nothing";
    }
    return std::make_pair(r, read_file(state));
  };
  std::string base = std::string("wall_event_") + c.name;
  auto [calm_diff, unused_calm] = run(base + "_diff_calm", false, "-diff");
  auto [diff, unused_diff] = run(base + "_diff", true, "-diff");
  ASSERT_EQ(calm_diff.status, 0) << calm_diff.err;
  EXPECT_EQ(diff.status, 0) << diff.err;
  EXPECT_EQ(diff.err, "");
  EXPECT_NEAR(std::stod(diff.out), std::stod(calm_diff.out), 2e-5)
      << diff.out << " against " << calm_diff.out;

  auto [calm_sync, calm_line] = run(base + "_sync_calm", false, "-sync");
  auto [sync, line] = run(base + "_sync", true, "-sync");
  ASSERT_EQ(calm_sync.status, 0) << calm_sync.err;
  EXPECT_EQ(sync.status, 0) << sync.err;
  double calm_drift = 0, drift = 0, calm_offset = 0, offset = 0;
  long long calm_time = 0, time = 0;
  ASSERT_EQ(sscanf(calm_line.c_str(), "%lf %lld %lf", &calm_drift, &calm_time, &calm_offset), 3);
  ASSERT_EQ(sscanf(line.c_str(), "%lf %lld %lf", &drift, &time, &offset), 3) << line;
  EXPECT_NEAR(offset, calm_offset, 2e-5) << line << " against " << calm_line;
  EXPECT_LE(std::abs(static_cast<double>(time - calm_time) - c.step), 1.0)
      << "the sync time is not the wall clock's: " << line << " against " << calm_line;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WallClockEvent,
    ::testing::Values(
        wall_event_case{"stepped_an_hour_ahead", "system_step_after=1 system_step_by=3600", 3600},
        wall_event_case{"stepped_a_quarter_back", "system_step_after=1 system_step_by=-0.25",
                        -0.25},
        wall_event_case{"slewed_at_an_ntp_clients_maximum",
                        "system_slew_after=1 system_slew_ppm=83333 system_slew_for=2", 0}),
    [](const ::testing::TestParamInfo<wall_event_case> &info) {
      return std::string(info.param.name);
    });

// One disturbance of -diff on the drifting pair: its name, and each clock's
// faults.
struct disturbed_case {
  const char *name;
  const char *drifter_faults;
  const char *master_faults;
};

// -diff with each case's faults gives the offset of the undisturbed run, with
// no message; the simulator's log shows the disturbance (one line that begins
// with `logged`) happened, so that no case passes by showing nothing.
void expect_undisturbed_offset(const char *prefix, const char *logged,
                               const std::vector<disturbed_case> &cases) {
  auto diff_with = [logged](const std::string &name, const char *drifter_faults,
                            const char *master_faults) {
    sim_env sim = make_sim_in(make_test_dir(name.c_str()),
                              drifting_pair(kStart, drifter_faults, master_faults));
    tool_options options;
    tool_result r = sim.run({"-diff", sim.drifter, sim.master}, options);
    return std::make_pair(r, sim.log_lines(logged));
  };
  tool_result calm = diff_with(std::string(prefix) + "none", "", "").first;
  ASSERT_EQ(calm.status, 0) << calm.err;
  for (const disturbed_case &c : cases) {
    SCOPED_TRACE(c.name);
    auto [disturbed, seen] =
        diff_with(std::string(prefix) + c.name, c.drifter_faults, c.master_faults);
    ASSERT_EQ(disturbed.status, 0) << disturbed.err;
    EXPECT_EQ(disturbed.err, "");
    EXPECT_EQ(seen.size(), 1u) << "the disturbance did not happen: the case shows nothing";
    EXPECT_NEAR(std::stod(disturbed.out), std::stod(calm.out), 2e-5)
        << disturbed.out << " against " << calm.out;
  }
}

// -diff with the master's wait held up gives the same offset as without; so
// does a hold-up inside a clock's close after its tick (the tick is stamped
// before the close), a suspend inside the master's wait (the wait's bounds
// run on CLOCK_BOOTTIME, which sees it) and a suspend between the two ticks
// that no wait sees (the time suspended is added to the steady interval).
TEST(TickWaitStallDiff, OffsetIsTheUndisturbedOne) {
  expect_undisturbed_offset(
      "stall_diff_", "stall ",
      {
          {"before", "", "stall_after=3 stall_by=1.2 stall_where=before"},
          {"after", "", "stall_after=3 stall_by=1.2 stall_where=after"},
          {"master_close", "", "stall_after=1 stall_by=0.3 stall_where=close"},
          {"drifter_close", "stall_after=1 stall_by=0.3 stall_where=close", ""},
          {"suspend_in_the_master_wait", "",
           "stall_after=3 stall_by=1.2 stall_where=before stall_as=suspend"},
          {"long_suspend_in_the_master_wait", "",
           "stall_after=3 stall_by=5.3 stall_where=before stall_as=suspend"},
          {"suspend_between_the_ticks",
           "stall_after=1 stall_by=2.5 stall_where=close stall_as=suspend", ""},
      });
}

// A process held up at every poll never sees a tick in time: the wait gives
// up after ten changes with its message, and the read fails.
TEST(TickWaitStallDiff, HeldUpAtEveryPollGivesUp) {
  sim_env sim = make_sim(drifting_pair(kStart, "", "stall_after=0 stall_by=1.2 stall_every=1"));
  tool_options options;
  tool_result r = sim.run({"-diff", sim.master, sim.drifter}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      sim.expand("RTC device $M: no tick could be timed in 10 tries (the process was held up)\n"
                 "Error -1 reading $M\n"));
}

// A read of either clock interrupted by a signal (EINTR) or failing once with
// an I/O error (a busy bus), at the wait's first read or inside it, is tried
// again: -diff gives the undisturbed offset, with no message. Reads that keep
// failing still end the measurement (the cases above).
TEST(ReadFailingOnce, IsTriedAgainAndTheOffsetIsTheUndisturbedOne) {
  expect_undisturbed_offset(
      "read_once_", "read-failed ",
      {
          {"drifter_first_eio", "fail_read_at=0", ""},
          {"drifter_first_eintr", "fail_read_at=0 fail_read_errno=EINTR", ""},
          {"drifter_waiting_eio", "fail_read_at=3", ""},
          {"master_first_eintr", "", "fail_read_at=0 fail_read_errno=EINTR"},
          {"master_waiting_eio", "", "fail_read_at=3"},
          {"master_waiting_eintr", "", "fail_read_at=3 fail_read_errno=EINTR"},
      });
}

}  // namespace
