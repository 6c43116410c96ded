// The device simulator's kernel clocks: a system clock that runs at a rate of
// its own in and between processes, the interval clocks beside it, the
// adjtime family answered from them (never from the host: the probe gives up
// the right to set or slew the host's clock), and the events a scenario
// places in the middle of a run (steps, slews, suspends, hold-ups at close,
// read noise, random bytes).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim_env.h"

namespace {

const bool kTime64 = sizeof(long) == 4;  // a 32-bit target: the 64-bit-time entry points

tool_result probe(const sim_env &env, const std::vector<std::string> &args) {
  tool_options options;
  options.sim_config = env.config;
  return run_tool(CLOCK_PROBE_BIN, args, options);
}

tool_result devsimctl(const sim_env &env, const std::vector<std::string> &args) {
  tool_options options;
  options.sim_config = env.config;
  return run_tool(DEVSIMCTL_BIN, args, options);
}

// "key=value key=value" words as a table.
std::map<std::string, std::string> fields_of(const std::string &line) {
  std::map<std::string, std::string> fields;
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    size_t eq = word.find('=');
    if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return fields;
}

// devsimctl clocks, as numbers.
std::map<std::string, double> clocks(const sim_env &env) {
  tool_result r = devsimctl(env, {"clocks"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, double> values;
  for (const auto &[key, value] : fields_of(r.out))
    values[key] = std::strtod(value.c_str(), nullptr);
  return values;
}

std::string status_of(const sim_env &env) {
  return fields_of(devsimctl(env, {"clocks"}).out)["status"];
}

bool logged(const sim_env &env, const std::string &line) {
  return env.log().find(line) != std::string::npos;
}

}  // namespace

// ---- The system clock's oscillator ---------------------------------------------

// A device whose oscillator runs 40 ppm fast: every clock of the kernel gains
// 40 us a second on true time, across processes, until a boot starts the
// clocks again; a changed rate applies from the first process that sees it.
TEST(SimulatedKernel, SystemClockRunsAtTheOscillatorsRate) {
  sim_env env = make_sim("clock virtual start=1700000000 system_rate=40\n");
  EXPECT_EQ(devsimctl(env, {"advance", "1000"}).out,
            "true=1700001000.000000 system=1700001000.040000\n");
  EXPECT_EQ(devsimctl(env, {"clocks"}).out,
            "true=1700001000.000000 system=1700001000.040000 monotonic=2000.040000 "
            "boottime=2000.040000 raw=2000.040000 freq=0.000000 slew=0.000000 status=0x40\n");
  EXPECT_EQ(probe(env, {"clocks"}).out,
            "realtime=1700001000.040000000 monotonic=2000.040000000 boottime=2000.040000000 "
            "raw=2000.040000000\n");
  EXPECT_EQ(devsimctl(env, {"boot", "0"}).out, "true=1700001000.000000 system=0.000000\n");
  EXPECT_EQ(devsimctl(env, {"advance", "1000"}).out, "true=1700002000.000000 system=1000.040000\n");
  rewrite_config(env, "clock virtual start=1700000000 system_rate=-10\n");
  EXPECT_EQ(devsimctl(env, {"advance", "1000"}).out, "true=1700003000.000000 system=2000.030000\n");
}

// Sleeps are counted on CLOCK_MONOTONIC, as the kernel's timers count them:
// on a clock 1 % fast, 1.01 s of sleep is 1 s of true time.
TEST(SimulatedKernel, SleepsLastTheirLengthOnTheDevicesClock) {
  sim_env env = make_sim("clock virtual start=1700000000 system_rate=10000\n");
  ASSERT_EQ(probe(env, {"sleep", "1.01"}).status, 0);
  EXPECT_EQ(devsimctl(env, {"now"}).out, "true=1700000001.000000 system=1700000001.010000\n");

  // While adjtime slews, CLOCK_MONOTONIC runs 500 ppm fast: 100 s of sleep
  // are 100 / 1.0005 s of true time, and the system clock has moved 100 s.
  sim_env slewed = make_sim("clock virtual start=1700000000\n");
  ASSERT_EQ(probe(slewed, {"adjtime", "1"}).status, 0);
  ASSERT_EQ(probe(slewed, {"sleep", "100"}).status, 0);
  EXPECT_EQ(devsimctl(slewed, {"now"}).out, "true=1700000099.950024 system=1700000100.000000\n");
}

// ---- The clock discipline ------------------------------------------------------

// ADJ_FREQUENCY corrects the system and monotonic clocks, not the raw one;
// it lasts into later processes until the next boot, and is clamped at the
// kernel's 500 ppm.
TEST(SimulatedKernel, FrequencyCorrectionLastsUntilTheNextBoot) {
  sim_env env = make_sim("clock virtual start=1700000000 system_rate=40\n");
  tool_result set = probe(env, {"adjtimex", "2", "freq=-2621440"});  // -40 ppm
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_EQ(set.out.rfind("state=5 offset=0 freq=-2621440 status=0x40 tick=10000 ", 0), 0u)
      << set.out;
  std::string caller = kTime64 ? "___adjtimex64" : "adjtimex";
  EXPECT_TRUE(
      logged(env, "frequency by " + caller + " -40.000000 ppm at true time 1700000000.000000"))
      << env.log();
  ASSERT_EQ(devsimctl(env, {"advance", "1000"}).status, 0);
  // (1 + 40e-6) * (1 - 40e-6): 1.6 us short in 1000 s.
  EXPECT_EQ(devsimctl(env, {"clocks"}).out,
            "true=1700001000.000000 system=1700000999.999998 monotonic=1999.999998 "
            "boottime=1999.999998 raw=2000.040000 freq=-40.000000 slew=0.000000 status=0x40\n");
  EXPECT_EQ(fields_of(probe(env, {"adjtimex", "0"}).out)["freq"], "-2621440");
  ASSERT_EQ(devsimctl(env, {"boot", "1700001000"}).status, 0);
  EXPECT_EQ(fields_of(probe(env, {"adjtimex", "0"}).out)["freq"], "0");
  EXPECT_EQ(fields_of(probe(env, {"adjtimex", "2", "freq=65536000"}).out)["freq"], "32768000");
  EXPECT_TRUE(logged(env, "frequency by " + caller + " 500.000000 ppm")) << env.log();
}

// ADJ_TICK: each microsecond of a tick off its 10000 is 100 ppm.
TEST(SimulatedKernel, TickLengthCorrectsTheRate) {
  sim_env env = make_sim("clock virtual start=1700000000\n");
  tool_result set = probe(env, {"adjtimex", "4000", "tick=10001"});
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_EQ(fields_of(set.out)["tick"], "10001");
  ASSERT_EQ(devsimctl(env, {"advance", "100"}).status, 0);
  EXPECT_EQ(devsimctl(env, {"now"}).out, "true=1700000100.000000 system=1700000100.010000\n");
  EXPECT_TRUE(logged(env, std::string("tick by ") + (kTime64 ? "___adjtimex64" : "adjtimex") +
                              " 10001 at true time 1700000000.000000"))
      << env.log();
}

// adjtime slews the system and monotonic clocks at 500 ppm until its offset
// is used up; a new offset replaces what is left and is answered with it.
TEST(SimulatedKernel, AdjtimeSlewsAtFiveHundredPpm) {
  sim_env env = make_sim("clock virtual start=1700000000\n");
  EXPECT_EQ(probe(env, {"adjtime", "0.5"}).out, "olddelta sec=0 usec=0\n");
  std::string caller = kTime64 ? "__adjtime64" : "adjtime";
  EXPECT_TRUE(logged(env, "adjtime by " + caller +
                              " offset=0.500000 outstanding=0.000000 at true time "
                              "1700000000.000000"))
      << env.log();
  ASSERT_EQ(devsimctl(env, {"advance", "500"}).status, 0);
  EXPECT_EQ(probe(env, {"adjtime"}).out, "olddelta sec=0 usec=250000\n");
  EXPECT_EQ(devsimctl(env, {"clocks"}).out,
            "true=1700000500.000000 system=1700000500.250000 monotonic=1500.250000 "
            "boottime=1500.250000 raw=1500.000000 freq=0.000000 slew=0.250000 status=0x40\n");
  EXPECT_EQ(probe(env, {"adjtime", "-1.5"}).out, "olddelta sec=0 usec=250000\n");
  ASSERT_EQ(devsimctl(env, {"advance", "500"}).status, 0);
  EXPECT_EQ(probe(env, {"adjtime"}).out, "olddelta sec=-1 usec=-250000\n");
  ASSERT_EQ(devsimctl(env, {"advance", "2500"}).status, 0);
  EXPECT_EQ(probe(env, {"adjtime"}).out, "olddelta sec=0 usec=0\n");
  EXPECT_EQ(devsimctl(env, {"now"}).out, "true=1700003500.000000 system=1700003498.750000\n");
}

// STA_UNSYNC: set at boot, cleared by ADJ_STATUS (what an NTP client does),
// set again, with adjtime's slew stopped, by a set of the clock.
TEST(SimulatedKernel, ClockSetLeavesTheClockUnsynchronised) {
  sim_env env = make_sim("clock virtual start=1700000000\n");
  EXPECT_EQ(fields_of(probe(env, {"adjtimex", "0"}).out)["state"], "5");  // TIME_ERROR
  tool_result synced = probe(env, {"adjtimex", "10", "status=0"});
  EXPECT_EQ(synced.out.rfind("state=0 offset=0 freq=0 status=0x0 ", 0), 0u) << synced.out;
  EXPECT_TRUE(logged(env, " 0x40 to 0x0")) << env.log();
  ASSERT_EQ(probe(env, {"adjtime", "1"}).status, 0);
  ASSERT_EQ(probe(env, {"set-clock", "1234567890"}).status, 0);
  EXPECT_EQ(fields_of(probe(env, {"adjtimex", "0"}).out)["status"], "0x40");
  EXPECT_EQ(probe(env, {"adjtime"}).out, "olddelta sec=0 usec=0\n");
  ASSERT_EQ(devsimctl(env, {"advance", "100"}).status, 0);
  EXPECT_EQ(devsimctl(env, {"now"}).out, "true=1700000100.000000 system=1234567990.000000\n");
}

// "An NTP client has the clock": from the configuration (at every boot and
// after every set) or from devsimctl between processes.
TEST(SimulatedKernel, AnNtpClientKeepsTheClockSynchronised) {
  sim_env env = make_sim("clock virtual start=1700000000 ntp=on\n");
  EXPECT_EQ(fields_of(probe(env, {"adjtimex", "0"}).out)["state"], "0");
  ASSERT_EQ(probe(env, {"set-clock", "1700000100"}).status, 0);
  ASSERT_EQ(devsimctl(env, {"boot", "0"}).status, 0);
  EXPECT_EQ(status_of(env), "0x0");
  ASSERT_EQ(devsimctl(env, {"ntp", "off"}).status, 0);
  EXPECT_EQ(fields_of(probe(env, {"adjtimex", "0"}).out)["state"], "5");
  EXPECT_TRUE(logged(env, "ntp off at true time 1700000000.000000")) << env.log();
  ASSERT_EQ(devsimctl(env, {"ntp", "on"}).status, 0);
  EXPECT_EQ(fields_of(probe(env, {"adjtimex", "0"}).out)["state"], "0");
  rewrite_config(env, "clock virtual start=1700000000 ntp=off\n");
  EXPECT_EQ(fields_of(probe(env, {"adjtimex", "0"}).out)["state"], "5");
}

// ADJ_SETOFFSET steps the wall clock alone, in microseconds or nanoseconds.
TEST(SimulatedKernel, SetOffsetStepsTheWallClock) {
  for (const char *modes_and_fraction : {"100 usec=500000", "2100 usec=500000000"}) {
    SCOPED_TRACE(modes_and_fraction);
    sim_env env = make_sim("clock virtual start=1700000000\n");
    std::string words = modes_and_fraction;
    std::string modes = words.substr(0, words.find(' '));
    tool_result r = probe(env, {"adjtimex", modes, "sec=-2", words.substr(words.find(' ') + 1)});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(probe(env, {"clocks"}).out,
              "realtime=1699999998.500000000 monotonic=1000.000000000 boottime=1000.000000000 "
              "raw=1000.000000000\n");
    EXPECT_TRUE(logged(env,
                       "systime stepped by -1.500000 to 1699999998.500000 at true time "
                       "1700000000.000000 by "))
        << env.log();
  }
}

// Each entry point of the family, under the name the program called.
TEST(SimulatedKernel, EveryEntryPointOfTheAdjtimexFamily) {
  struct entry {
    const char *command;
    const char *caller;
  };
  for (const entry &e :
       {entry{"adjtimex", kTime64 ? "___adjtimex64" : "adjtimex"},
        entry{"ntp_adjtime", kTime64 ? "___adjtimex64" : "ntp_adjtime"},
        entry{"clock_adjtime", kTime64 ? "__clock_adjtime64" : "clock_adjtime"},
        entry{"syscall", kTime64 ? "syscall(clock_adjtime)" : "syscall(adjtimex)"}}) {
    SCOPED_TRACE(e.command);
    sim_env env = make_sim("clock virtual start=1700000000\n");
    tool_result r = probe(env, {e.command, "2", "freq=655360"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(fields_of(r.out)["freq"], "655360");
    EXPECT_EQ(fields_of(r.out)["time"], "1700000000.000000");
    EXPECT_TRUE(logged(env, std::string("frequency by ") + e.caller + " 10.000000 ppm"))
        << env.log();
    EXPECT_EQ(clocks(env)["freq"], 10.0);
  }
}

TEST(SimulatedKernel, NtpGettimeReportsTheStateAndErrors) {
  sim_env env = make_sim("clock virtual start=1700000000.25\n");
  EXPECT_EQ(probe(env, {"ntp_gettime"}).out,
            "state=5 time=1700000000.250000 maxerror=16000000 esterror=16000000\n");
  ASSERT_EQ(probe(env, {"adjtimex", "1c", "status=0", "maxerror=1000", "esterror=10"}).status, 0);
  EXPECT_EQ(probe(env, {"ntp_gettime"}).out,
            "state=0 time=1700000000.250000 maxerror=1000 esterror=10\n");
  EXPECT_TRUE(logged(env, "maxerror=1000 esterror=10 constant=2 tai=0")) << env.log();
}

// What the simulated kernel refuses, it refuses whole, and says so in the log.
TEST(SimulatedKernel, RefusedAdjustmentsChangeNothing) {
  struct refusal {
    std::vector<std::string> args;
    const char *printed;
    const char *logged;  // "" where nothing is logged
  };
  const refusal refusals[] = {
      {{"adjtimex", "4002", "tick=8000", "freq=65536"},
       "adjtimex: Invalid argument\n",
       "modes=0x4002: tick outside 9000..11000"},
      {{"adjtimex", "102", "usec=1000000", "freq=65536"},
       "adjtimex: Invalid argument\n",
       "modes=0x102: time.tv_usec out of range"},
      {{"adjtimex", "13", "status=1", "offset=5", "freq=65536"},
       "adjtimex: Operation not supported\n",
       "modes=0x13: ADJ_OFFSET with STA_PLL"},
      {{"clock_adjtime_on", "1", "2", "freq=65536"},
       "clock_adjtime: Operation not supported\n",
       ""},
  };
  for (const refusal &r : refusals) {
    SCOPED_TRACE(r.printed);
    sim_env env = make_sim("clock virtual start=1700000000\n");
    tool_result result = probe(env, r.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, r.printed);
    if (*r.logged) {
      EXPECT_TRUE(logged(env, r.logged)) << env.log();
    }
    EXPECT_EQ(devsimctl(env, {"clocks"}).out,
              "true=1700000000.000000 system=1700000000.000000 monotonic=1000.000000 "
              "boottime=1000.000000 raw=1000.000000 freq=0.000000 slew=0.000000 status=0x40\n");
  }
}

// ---- Events in the middle of a run ---------------------------------------------

// A suspend: true time, the wall clock and CLOCK_BOOTTIME move on, the
// monotonic and raw clocks do not; between processes or inside an RTC read.
TEST(SimulatedKernel, SuspendIsSeenByBoottimeAlone) {
  sim_env env = make_sim("clock virtual start=1700000000\n");
  EXPECT_EQ(devsimctl(env, {"suspend", "100"}).out,
            "true=1700000100.000000 system=1700000100.000000 monotonic=1000.000000 "
            "boottime=1100.000000 raw=1000.000000 freq=0.000000 slew=0.000000 status=0x40\n");
  EXPECT_TRUE(logged(env, "suspend 100.000000 to true time 1700000100.000000")) << env.log();

  sim_env run = make_sim(
      "clock virtual start=1700000000.5 step=0.00001\n"
      "rtc $M stall_after=2 stall_by=5 stall_as=suspend\n");
  ASSERT_EQ(run.run({"-print", run.master}).status, 0);
  EXPECT_TRUE(logged(run, "stall " + run.master + " read=2 by=5.000000 where=before as=suspend"))
      << run.log();
  std::map<std::string, double> c = clocks(run);
  EXPECT_NEAR(c["boottime"] - c["monotonic"], 5.0, 1e-6);
  EXPECT_NEAR(c["monotonic"], c["raw"], 1e-6);
  EXPECT_NEAR(c["system"] - c["true"], 0.0, 1e-6);
  EXPECT_NEAR(c["true"] - 1700000000.5 - (c["monotonic"] - 1000), 5.0, 1e-6);
}

// stall_where=close: the hold-up comes inside the close of the node that
// follows the stalled read.
TEST(SimulatedKernel, StallInsideTheClose) {
  sim_env env = make_sim(
      "clock virtual start=1700000000.5 step=0.00001\n"
      "rtc $M stall_after=0 stall_by=2 stall_where=close\n");
  ASSERT_EQ(env.run({"-print", env.master}).status, 0);
  std::vector<std::string> lines = env.log_lines();
  size_t close = 0;
  while (close < lines.size() && lines[close].rfind("close " + env.master, 0) != 0) ++close;
  ASSERT_LT(close + 1, lines.size()) << env.log();
  EXPECT_EQ(lines[close + 1], "stall " + env.master + " read=0 by=2.000000 where=close");
  EXPECT_GE(clocks(env)["true"], 1700000003.0);  // the tick at 01, then the close
}

// A wall-clock step after the N-th read of a clock: the monotonic clocks go on.
TEST(SimulatedKernel, WallClockStepInTheMiddleOfARun) {
  sim_env env = make_sim(
      "clock virtual start=1700000000.5 step=0.00001\n"
      "rtc $M system_step_after=3 system_step_by=-0.25\n");
  ASSERT_EQ(env.run({"-print", env.master}).status, 0);
  EXPECT_TRUE(logged(env,
                     "systime stepped by -0.250000 to 1700000000.250030 at true time "
                     "1700000000.500030 by " +
                         env.master + " read=3"))
      << env.log();
  std::map<std::string, double> c = clocks(env);
  EXPECT_NEAR(c["system"] - c["true"], -0.25, 1e-6);
  EXPECT_NEAR(c["monotonic"] - 1000, c["true"] - 1700000000.5, 1e-6);
}

// A slew in the middle of a run: the system and monotonic clocks run fast
// for a while, the raw clock does not.
TEST(SimulatedKernel, WallClockSlewInTheMiddleOfARun) {
  sim_env env = make_sim(
      "clock virtual start=1700000000.25 step=0.00001\n"
      "rtc $M system_slew_after=1 system_slew_ppm=83333 system_slew_for=0.5\n");
  ASSERT_EQ(env.run({"-print", env.master}).status, 0);
  ASSERT_EQ(devsimctl(env, {"advance", "10"}).status, 0);
  EXPECT_TRUE(logged(env, "system-slew " + env.master + " read=1 ppm=83333.000000 for=0.500000"))
      << env.log();
  std::map<std::string, double> c = clocks(env);
  EXPECT_NEAR(c["monotonic"] - c["raw"], 0.5 * 83333e-6, 2e-6);
  EXPECT_NEAR(c["system"] - c["true"], 0.5 * 83333e-6, 2e-6);
}

// RTC read noise: each reply takes its own time over the bus, so repeated
// measurements of one offset differ, within the noise, and a new world
// repeats the same sequence.
TEST(SimulatedKernel, RtcReadNoiseIsBoundedAndRepeatable) {
  const char *config =
      "clock virtual start=1700000000.25 step=0.00001\nrtc $D noise=0.001 seed=3\nrtc $M\n";
  std::vector<std::string> first, second;
  for (std::vector<std::string> *runs : {&first, &second}) {
    sim_env env = make_sim(config);
    for (int i = 0; i < 6; ++i) {
      tool_result r = env.run({"-diff", env.drifter, env.master});
      ASSERT_EQ(r.status, 0) << r.err;
      runs->push_back(r.out);
      // The drifter's tick is seen late by its reply (1 to 2 ms) and by up
      // to one poll of the same length; the master's by up to one step.
      double offset = std::atof(r.out.c_str());
      EXPECT_LE(offset, -0.001 + 0.00001) << r.out;
      EXPECT_GE(offset, -0.004 - 0.00002) << r.out;
    }
  }
  EXPECT_EQ(first, second);
  EXPECT_GT(std::set<std::string>(first.begin(), first.end()).size(), 3u);
}

// "random seed=N": every process draws the same bytes, which devsimctl shows.
TEST(SimulatedKernel, RandomBytesFromASeed) {
  sim_env env = make_sim("clock virtual start=1700000000\nrandom seed=42\n");
  tool_result first = probe(env, {"random", "16"});
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(probe(env, {"random", "16"}).out, first.out);
  std::string shown = devsimctl(env, {"random", "32"}).out;
  ASSERT_EQ(shown.size(), 65u) << shown;
  // Each call starts at a whole word: the two calls of 16 bytes are the 32.
  EXPECT_EQ(first.out, shown.substr(0, 32) + " " + shown.substr(32));
  EXPECT_TRUE(logged(env, "getrandom 16 " + shown.substr(0, 32))) << env.log();
  sim_env other = make_sim("clock virtual start=1700000000\nrandom seed=43\n");
  EXPECT_NE(probe(other, {"random", "16"}).out, first.out);
}

// A process killed inside a change of the kernel's record (its count left
// odd) holds nobody up for good: the next process takes the change over.
TEST(SimulatedKernel, AWriterKilledInsideAChangeHoldsNobodyUp) {
  sim_env env = make_sim("clock virtual start=1700000000\n");
  ASSERT_EQ(devsimctl(env, {"advance", "5"}).status, 0);
  // The record follows the summary's page: magic (16 bytes), true time, last
  // boot and boot count (8 each), then the kernel record's count.
  const long kernel_count_at = 4096 + 16 + 3 * 8;
  std::string state = read_file(env.config + ".state");
  ASSERT_GT(state.size(), static_cast<size_t>(kernel_count_at + 4));
  ASSERT_EQ(state.compare(4096, 14, "devsim clock 4"), 0);
  state[kernel_count_at] = static_cast<char>(state[kernel_count_at] | 1);
  write_file(env.config + ".state", state);
  EXPECT_EQ(devsimctl(env, {"step-system", "1"}).out,
            "true=1700000005.000000 system=1700000006.000000\n");
  EXPECT_EQ(probe(env, {"clocks"}).out,
            "realtime=1700000006.000000000 monotonic=1005.000000000 boottime=1005.000000000 "
            "raw=1005.000000000\n");
}
