// The device simulator itself: a client nobody here wrote (util-linux
// hwclock) reads a simulated RTC correctly; the clocks' rate and sets last
// across runs; the tool's calls all reach the simulator; the real-time mode;
// the simulated system clock, set and read by the host's own programs
// (date, both hwclocks) and never the host's; devsimctl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "sim_env.h"

namespace {

TEST(Simulator, HwclockReadsTheSimulatedTime) {
  if (std::string(HWCLOCK_PROGRAM).empty()) GTEST_SKIP() << "hwclock (util-linux-extra) missing";
  if (!std::string(TOOL_EMULATOR).empty()) GTEST_SKIP() << "hwclock runs natively only";
  // The clock shows 2027-01-15 08:00:00.000 when hwclock starts; it refuses
  // update interrupts, so hwclock busy-waits for the tick at 08:00:01 and
  // reports the time as of its start. hwclock notes the time one more read
  // (one 10 us step) after the tick, hence the 10 us short of 08:00:00.
  sim_env env =
      make_sim("clock virtual start=1700000000.25 step=0.00001\nrtc $M time=1800000000\n");
  tool_options options;
  options.sim_config = env.config;
  tool_result r =
      run_tool(HWCLOCK_PROGRAM, {"--show", "--utc", "--noadjfile", "--rtc=" + env.master}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2027-01-15 07:59:59.999990+00:00\n");
  EXPECT_NE(env.last_calls().find("ioctl="), std::string::npos);
}

TEST(Simulator, RunsAreExactAndRepeatable) {
  const char *clocks =
      "clock virtual start=1700000000.123 step=0.000007\nrtc $D phase=0.3\nrtc $M rate=5\n";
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
  for (const char *name :
       {time64 ? "__ioctl_time64=" : "ioctl=", time64 ? "__gettimeofday64=" : "gettimeofday=",
        time64 ? "__clock_gettime64=" : "clock_gettime=", time64 ? "__select64=1 " : "select=1 "}) {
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
    EXPECT_EQ(env.last_calls().find("gettimeofday"), std::string::npos)
        << "the real clock was read";
    outputs += r.out;
    measured = std::fabs(std::atof(r.out.c_str()) - 0.25) <= 0.05;
  }
  EXPECT_TRUE(measured) << "offsets measured: " << outputs;
}

}  // namespace

// ---- One device's life across processes ---------------------------------------

namespace {

bool host_programs_run() { return std::string(TOOL_EMULATOR).empty(); }

// A program of this machine under the simulator. It runs without the right
// to set the clock (CAP_SYS_TIME dropped from its bounding set): a set
// reaches the host's clock only if the simulator failed to answer it, and
// then it fails instead.
tool_result run_unprivileged(const sim_env &env, const std::vector<std::string> &command) {
  std::vector<std::string> args = {"--bounding-set=-sys_time", "--"};
  args.insert(args.end(), command.begin(), command.end());
  tool_options options;
  options.sim_config = env.config;
  return run_tool("/usr/bin/setpriv", args, options);
}

tool_result devsimctl(const sim_env &env, const std::vector<std::string> &args) {
  tool_options options;
  options.sim_config = env.config;
  return run_tool(DEVSIMCTL_BIN, args, options);
}

// "true=T system=S" of devsimctl now, as numbers.
struct clocks_now {
  double true_time = 0, system = 0;
};
clocks_now read_now(const sim_env &env) {
  clocks_now now;
  tool_result r = devsimctl(env, {"now"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::sscanf(r.out.c_str(), "true=%lf system=%lf", &now.true_time, &now.system), 2)
      << r.out;
  return now;
}

int count_of(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

// The system clock is set by one process and read by the next; true time and
// the RTCs go on as before; the host's clock is not touched.
TEST(SimulatedSystemClock, SetByOneProcessLastsIntoTheNext) {
  if (!host_programs_run()) GTEST_SKIP() << "the host's date runs natively only";
#ifdef SANITIZER_RUNTIME
  // date closes its standard error before the preloaded runtime's leak check,
  // which then fails the run.
  if (!std::string(SANITIZER_RUNTIME).empty()) GTEST_SKIP() << "date under the sanitizer runtime";
#endif
  sim_env env =
      make_sim("clock virtual start=1700000000.25 step=0.00001\nrtc $M time=1800000000\n");
  time_t host_before = time(nullptr);
  tool_result set = run_unprivileged(env, {"/usr/bin/date", "-u", "-s", "@1234567890"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Fri Feb 13 23:31:30 UTC 2009\n");
  tool_result later = run_unprivileged(env, {"/usr/bin/date", "-u", "+%s"});
  EXPECT_EQ(later.out, "1234567890\n");
  EXPECT_EQ(
      count_of(env.log(),
               "systime set to 1234567890.000000 at true time 1700000000.250000 by clock_settime"),
      1)
      << env.log();
  clocks_now now = read_now(env);
  EXPECT_NEAR(now.true_time, 1700000000.25, 0.001);
  EXPECT_NEAR(now.system, 1234567890.0, 0.001);
  tool_result rtc = devsimctl(env, {"rtc", env.master});
  EXPECT_EQ(rtc.out.substr(0, 11), "1800000000.");
  time_t host_after = time(nullptr);
  EXPECT_GE(host_after, host_before);
  EXPECT_LT(host_after - host_before, 600) << "the host's clock moved";
}

// hwclock sets the system clock from an RTC, as a boot script does after a
// boot that started the system clock at 1970.
struct hctosys_case {
  const char *name;
  std::vector<std::string> command;  // $RTC stands for the RTC's path
  const char *logged;                // the set, as logged
};

void PrintTo(const hctosys_case &c, std::ostream *os) { *os << c.name; }

class HwclockToSystem : public testing::TestWithParam<hctosys_case> {};

// util-linux waits for the RTC's next tick (08:00:01) and sets the system
// clock to it; busybox reads once and sets what it read.
TEST_P(HwclockToSystem, SetsTheSimulatedSystemClockFromTheRtc) {
  if (!host_programs_run()) GTEST_SKIP() << "hwclock runs natively only";
  if (std::string(HWCLOCK_PROGRAM).empty()) GTEST_SKIP() << "hwclock (util-linux-extra) missing";
  sim_env env =
      make_sim("clock virtual start=1700000000.25 step=0.00001\nrtc $M time=1800000000\n");
  ASSERT_EQ(devsimctl(env, {"boot", "0"}).out, "true=1700000000.250000 system=0.000000\n");
  std::vector<std::string> command = GetParam().command;
  for (std::string &word : command)
    if (word.find("$RTC") != std::string::npos) word.replace(word.find("$RTC"), 4, env.master);
  tool_result r = run_unprivileged(env, command);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(env.log().find(GetParam().logged), std::string::npos) << env.log();
  EXPECT_EQ(count_of(env.log(), "systime set to "), 1) << env.log();
  double rtc = std::atof(devsimctl(env, {"rtc", env.master}).out.c_str());
  // Both set the whole second that the RTC shows, just as it shows it.
  EXPECT_NEAR(read_now(env).system - rtc, 0.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Hwclock, HwclockToSystem,
    testing::Values(
        hctosys_case{
            "util_linux",
            {HWCLOCK_PROGRAM, "--hctosys", "--utc", "--noadjfile", "--rtc=$RTC"},
            "systime set to 1800000001.000000 at true time 1700000001.250010 by settimeofday"},
        hctosys_case{
            "busybox",
            {"/usr/bin/busybox", "hwclock", "-s", "-u", "-f", "$RTC"},
            "systime set to 1800000000.000000 at true time 1700000000.250010 by settimeofday"}),
    [](const testing::TestParamInfo<hctosys_case> &info) { return std::string(info.param.name); });

// hwclock writes the RTC from the simulated system clock. util-linux sets it
// half a second into a system second (the new RTC second then begins half a
// second later, as on a PC's CMOS clock); busybox sets the current second.
TEST(SimulatedSystemClock, HwclockWritesTheRtcFromIt) {
  if (!host_programs_run()) GTEST_SKIP() << "hwclock runs natively only";
  if (std::string(HWCLOCK_PROGRAM).empty()) GTEST_SKIP() << "hwclock (util-linux-extra) missing";
  sim_env env = make_sim("clock virtual start=1700000000.25 step=0.00001\nrtc $D time=946684800\n");
  ASSERT_EQ(devsimctl(env, {"boot", "1900000000"}).status, 0);
  tool_result r = run_unprivileged(
      env, {HWCLOCK_PROGRAM, "--systohc", "--utc", "--noadjfile", "--rtc=" + env.drifter});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<rtc_set> sets = env.sets();
  ASSERT_EQ(sets.size(), 1u) << env.log();
  EXPECT_EQ(sets[0].value, 1900000000);
  EXPECT_EQ(sets[0].wall, "1700000000.750000");  // true time: 0.5 s after the boot
  EXPECT_NEAR(std::atof(devsimctl(env, {"rtc", env.drifter}).out.c_str()), 1900000000.0, 0.01);

  ASSERT_EQ(devsimctl(env, {"boot", "2000000000"}).status, 0);
  r = run_unprivileged(env, {"/usr/bin/busybox", "hwclock", "-w", "-u", "-f", env.drifter});
  EXPECT_EQ(r.status, 0) << r.err;
  sets = env.sets();
  ASSERT_EQ(sets.size(), 2u) << env.log();
  EXPECT_EQ(sets[1].value, 2000000000);
  EXPECT_NE(env.log().find("open " + env.drifter + " wo "), std::string::npos) << env.log();
  EXPECT_EQ(count_of(env.log(), "systime set to "), 0) << "hwclock -w set the system clock";
}

// devsimctl moves the world between processes: time passes with the RTCs
// running at their rates, a reboot starts the system clock anew, something
// else writes an RTC.
TEST(Devsimctl, AdvanceBootAndSetRtc) {
  // The drifter gains 864 s a day (0.01 s a second).
  sim_env env =
      make_sim("clock virtual start=1700000000.25 step=0.00001\nrtc $D time=1000000000 rate=864\n");
  EXPECT_EQ(devsimctl(env, {"now"}).out, "true=1700000000.250000 system=1700000000.250000\n");
  EXPECT_EQ(devsimctl(env, {"rtc", env.drifter}).out, "1000000000.000000\n");
  EXPECT_EQ(devsimctl(env, {"advance", "86400"}).out,
            "true=1700086400.250000 system=1700086400.250000\n");
  EXPECT_EQ(devsimctl(env, {"rtc", env.drifter}).out, "1000087264.000000\n");
  EXPECT_EQ(devsimctl(env, {"boot", "0"}).out, "true=1700086400.250000 system=0.000000\n");
  EXPECT_EQ(devsimctl(env, {"advance", "1.5"}).out, "true=1700086401.750000 system=1.500000\n");
  // As a kernel's hctosys: the whole seconds of the RTC, 1000087265.515.
  EXPECT_EQ(devsimctl(env, {"boot", "rtc:" + env.drifter}).out,
            "true=1700086401.750000 system=1000087265.000000\n");
  // A dead battery: the drifter starts again at 2000-01-01 and runs on at its rate.
  EXPECT_EQ(devsimctl(env, {"set-rtc", env.drifter, "946684800"}).out, "946684800.000000\n");
  devsimctl(env, {"advance", "100"});
  EXPECT_EQ(devsimctl(env, {"rtc", env.drifter}).out, "946684901.000000\n");
  // The tool sees the same drifter: it reads 00:01:41 and waits for 00:01:42.
  tool_result print = env.run({"-print", env.drifter});
  EXPECT_EQ(print.out, "Sat Jan  1 00:01:42 2000\n");
  std::string log = env.log();
  for (const char *line :
       {"advance 86400.000000 to true time 1700086400.250000",
        "boot 1 system=0.000000 at true time 1700086400.250000",
        "boot 2 system=1000087265.000000 at true time 1700086401.750000", "set-rtc "})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
}

TEST(Devsimctl, RefusesWhatItCannotDo) {
  sim_env env = make_sim("clock virtual start=1700000000\nrtc $D\n");
  struct refusal {
    std::vector<std::string> args;
    const char *message;
  };
  const refusal refusals[] = {
      {{"rtc", env.path("none")}, "devsimctl: no simulated RTC "},
      {{"set-rtc", env.path("none"), "0"}, "devsimctl: no simulated RTC "},
      {{"advance", "-5"}, "devsimctl: advance: -5 is not a number of seconds\n"},
      {{"advance", "soon"}, "devsimctl: advance: soon is not a number of seconds\n"},
      {{"boot", "rtc:" + env.path("none")}, "devsimctl: boot: no simulated RTC "},
      {{"boot", "yesterday"}, "devsimctl: boot: yesterday is neither epoch seconds nor rtc:PATH\n"},
      {{"set-rtc", env.drifter, "x"}, "devsimctl: set-rtc: x is not epoch seconds\n"},
      {{"ntp", "maybe"}, "devsimctl: ntp: maybe is neither on nor off\n"},
      {{"step-system", "soon"}, "devsimctl: step-system: soon is not a number of seconds\n"},
      {{"set-system", "-1"}, "devsimctl: set-system: -1 is not epoch seconds\n"},
      {{"suspend", "-1"}, "devsimctl: suspend: -1 is not a number of seconds\n"},
      {{"random", "x"}, "devsimctl: random: x is not a length up to 4096\n"},
      {{"random", "8"}, "devsimctl: random: no \"random seed=N\" line\n"},
      {{"reboot"}, "usage: devsimctl now\n"},
      {{}, "usage: devsimctl now\n"},
  };
  for (const refusal &r : refusals) {
    tool_result result = devsimctl(env, r.args);
    EXPECT_EQ(result.status, 2) << r.message;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(r.message, 0), 0u) << result.err;
  }
  EXPECT_EQ(devsimctl(env, {"now"}).out, "true=1700000000.000000 system=1700000000.000000\n");
  tool_result unset = run_tool(DEVSIMCTL_BIN, {"now"});
  EXPECT_EQ(unset.status, 2);
  EXPECT_EQ(unset.err, "devsimctl: DEVSIM_CONFIG is not set\n");
}

// True time is one line across processes: each run starts where the last one
// stopped, a later configured start moves it on, an earlier one does not
// take it back.
TEST(Devsimctl, TrueTimeContinuesFromProcessToProcess) {
  sim_env env = make_sim("clock virtual start=1700000000.25 step=0.00001\nrtc $D\nrtc $M\n");
  ASSERT_EQ(env.run({"-diff", env.drifter, env.master}).status, 0);
  clocks_now first = read_now(env);
  EXPECT_GT(first.true_time, 1700000000.9);  // the tick wait took the rest of the second
  ASSERT_EQ(env.run({"-diff", env.drifter, env.master}).status, 0);
  clocks_now second = read_now(env);
  EXPECT_GT(second.true_time, first.true_time + 0.99);
  rewrite_config(env, "clock virtual start=1600000000 step=0.00001\nrtc $D\nrtc $M\n");
  EXPECT_NEAR(read_now(env).true_time, second.true_time, 0.0001);
  rewrite_config(env, "clock virtual start=1800000000 step=0.00001\nrtc $D\nrtc $M\n");
  EXPECT_NEAR(read_now(env).true_time, 1800000000.0, 0.0001);
}

// ---- Faults of the simulated RTCs --------------------------------------------

// A stalled read takes its time before the clock is sampled (the reading is
// late) or after it (the reading is on time, the process is held after it).
// busybox hwclock -r reads once and prints what it read.
TEST(SimulatedRtcFaults, StallBeforeOrAfterTheSample) {
  if (!host_programs_run()) GTEST_SKIP() << "busybox runs natively only";
  struct stall_case {
    const char *where;
    const char *printed;
  };
  for (const stall_case &c :
       {stall_case{"before", "Tue Nov 14 22:13:25 2023  0.000000 seconds\n"},
        stall_case{"after", "Tue Nov 14 22:13:20 2023  0.000000 seconds\n"}}) {
    SCOPED_TRACE(c.where);
    sim_env env = make_sim(
        std::string(
            "clock virtual start=1700000000.5 step=0.00001\nrtc $M stall_after=0 stall_by=5 "
            "stall_where=") +
        c.where + "\n");
    tool_options options;
    options.sim_config = env.config;
    options.env = {"TZ=UTC0"};
    tool_result r =
        run_tool("/usr/bin/busybox", {"hwclock", "-r", "-u", "-f", env.master}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.printed);
    EXPECT_NE(
        env.log().find(std::string("stall ") + env.master + " read=0 by=5.000000 where=" + c.where),
        std::string::npos)
        << env.log();
    EXPECT_NEAR(read_now(env).true_time, 1700000005.5, 0.001);
  }
}

// stall_after=1 stall_every=3 stalls reads 1, 4, 7, ... of each process.
TEST(SimulatedRtcFaults, StallRepeats) {
  sim_env env = make_sim(
      "clock virtual start=1700000000.5 step=0.00001\n"
      "rtc $M stall_after=1 stall_by=0.001 stall_every=3\n");
  ASSERT_EQ(env.run({"-print", env.master}).status, 0);
  std::string calls = env.last_calls();
  const char *ioctl = sizeof(long) == 4 ? " __ioctl_time64=" : " ioctl=";
  ASSERT_NE(calls.find(ioctl), std::string::npos) << calls;
  long reads = std::atol(calls.c_str() + calls.find(ioctl) + strlen(ioctl));
  ASSERT_GT(reads, 4);
  std::string log = env.log();
  EXPECT_EQ(count_of(log, "stall "), (reads - 1 + 2) / 3) << log;
  EXPECT_EQ(count_of(log, " read=4 by=0.001000 where=before"), 1) << log;
  EXPECT_EQ(count_of(log, " read=2 "), 0) << log;
}

// A configuration the simulator does not understand ends the process under
// it before the process does anything: status 125 and a message that names
// the file, the line and what is wrong.
struct bad_line {
  const char *name;
  const char *line;     // the second line of the configuration; $D is the drifter
  const char *message;  // what follows "devsim: FILE:2: "
};

void PrintTo(const bad_line &c, std::ostream *os) { *os << c.name; }

class StrictConfiguration : public testing::TestWithParam<bad_line> {};

TEST_P(StrictConfiguration, EndsTheToolWithTheFileAndLine) {
  sim_env env =
      make_sim(std::string("clock virtual start=1700000000\n") + GetParam().line + "\nrtc $M\n");
  tool_result r = env.run({"-diff", env.drifter, env.master});
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.out, "");
  std::string expected = "devsim: " + env.config + ":2: " + GetParam().message;
  EXPECT_EQ(r.err.substr(0, expected.size()), expected) << r.err;
  EXPECT_EQ(env.opens(env.drifter), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Typos, StrictConfiguration,
    testing::Values(
        bad_line{"unknown_fault", "rtc $D fail=tik rat=2.5", "rtc: unknown fault \"tik\" in fail="},
        bad_line{"unknown_key", "rtc $D rat=2.5", "rtc: unknown key \"rat\""},
        bad_line{"malformed_rate", "rtc $D rate=2,5", "rtc: rate=2,5 is not a drift"},
        bad_line{"rate_out_of_range", "rtc $D rate=-90000", "rtc: rate=-90000 is not a drift"},
        bad_line{"malformed_time", "rtc $D time=2023-11-14", "rtc: time=2023-11-14 is not a time"},
        bad_line{"huge_count", "rtc $D stop_after=99999999999999999999",
                 "rtc: stop_after=99999999999999999999 is not a count"},
        bad_line{"negative_count", "rtc $D vanish_after_opens=-1",
                 "rtc: vanish_after_opens=-1 is not a count"},
        bad_line{"word_without_value", "rtc $D fast", "rtc: \"fast\" is not KEY=VALUE"},
        bad_line{"missing_path", "rtc time=1700000000", "rtc: missing path"},
        bad_line{"relative_path", "rtc dev/rtc0",
                 "rtc: the path \"dev/rtc0\" does not begin with /"},
        bad_line{"comment_after_rtc", "rtc $D rate=2.5 # the drifter",
                 "a '#' inside a line is not a comment"},
        bad_line{"unknown_field", "rtc $D fields=secs:60", "rtc: fields: unknown field \"secs\""},
        bad_line{"field_without_value", "rtc $D fields=sec",
                 "rtc: fields: \"sec\" is not NAME:VALUE"},
        bad_line{"jump_without_length", "rtc $D jump_after=3", "rtc: jump_after= needs jump_by="},
        bad_line{"stall_without_length", "rtc $D stall_after=3",
                 "rtc: stall_after= needs stall_by="},
        bad_line{"stall_nowhere", "rtc $D stall_after=3 stall_by=1 stall_where=during",
                 "rtc: stall_where=during is none of before, after and close"},
        bad_line{"comment_after_clock", "clock virtual # or: clock real",
                 "a '#' inside a line is not a comment"},
        bad_line{"unknown_clock_word", "clock virtaul", "clock: unknown word \"virtaul\""},
        bad_line{"malformed_start", "clock virtual start=now", "clock: start=now is not a time"},
        bad_line{"step_too_long", "clock virtual step=2", "clock: step=2 is not a length"},
        bad_line{"fractional_shift", "clock real shift=1.5",
                 "clock: shift=1.5 is not a whole number"},
        bad_line{"unknown_kind", "rtcs $D", "unknown kind of line: rtcs"},
        bad_line{"malformed_system_rate", "clock virtual system_rate=fast",
                 "clock: system_rate=fast is not an error in ppm"},
        bad_line{"system_rate_out_of_range", "clock virtual system_rate=20000",
                 "clock: system_rate=20000 is not an error in ppm"},
        bad_line{"system_rate_in_real_time", "clock real system_rate=5",
                 "clock: system_rate= needs the virtual clock"},
        bad_line{"ntp_maybe", "clock virtual ntp=maybe", "clock: ntp=maybe is neither on nor off"},
        bad_line{"system_set_sometimes", "clock virtual system_set=sometimes",
                 "clock: system_set=sometimes is none of taken, ignored and wrong"},
        bad_line{"system_set_wrong_by_nothing", "clock virtual system_set=wrong",
                 "clock: system_set=wrong and system_set_by= go together"},
        bad_line{"system_set_by_alone", "clock virtual system_set_by=3",
                 "clock: system_set=wrong and system_set_by= go together"},
        bad_line{"system_set_by_zero", "clock virtual system_set=wrong system_set_by=0",
                 "clock: system_set_by=0 is not a length of time other than 0"},
        bad_line{"noise_too_long", "rtc $D noise=2", "rtc: noise=2 is not a length"},
        bad_line{"seed_without_noise", "rtc $D seed=3", "rtc: seed= needs noise="},
        bad_line{"stall_as_nap", "rtc $D stall_after=1 stall_by=1 stall_as=nap",
                 "rtc: stall_as=nap is neither hold nor suspend"},
        bad_line{"stall_as_alone", "rtc $D stall_as=suspend", "rtc: stall_as= needs stall_after="},
        bad_line{"system_step_at_zero", "rtc $D system_step_after=0 system_step_by=1",
                 "rtc: system_step_after=0: the step follows read N"},
        bad_line{"system_step_without_length", "rtc $D system_step_after=2",
                 "rtc: system_step_after= needs system_step_by="},
        bad_line{"system_slew_without_rate", "rtc $D system_slew_after=2 system_slew_for=1",
                 "rtc: system_slew_after= needs system_slew_ppm="},
        bad_line{"system_slew_forever", "rtc $D system_slew_after=2 system_slew_ppm=5",
                 "rtc: system_slew_after= needs system_slew_for="},
        bad_line{"random_without_seed", "random 42", "random: \"42\" is not seed=N"},
        bad_line{"random_seed_word", "random seed=x", "random: \"seed=x\" is not seed=N"}),
    [](const testing::TestParamInfo<bad_line> &info) { return std::string(info.param.name); });

// ---- The clock calls of either ABI --------------------------------------------

namespace {

tool_result probe(const sim_env &env, const std::vector<std::string> &args) {
  tool_options options;
  options.sim_config = env.config;
  return run_tool(CLOCK_PROBE_BIN, args, options);
}

const bool kTime64 = sizeof(long) == 4;  // a 32-bit target: the 64-bit-time entry points

}  // namespace

// Each way of setting the system clock is answered by the simulator, under
// the name the program called; the next process reads the new time on every
// wall clock and the monotonic clocks do not move.
TEST(ClockCalls, EveryWayOfSettingTheSystemClock) {
  struct setter {
    const char *command;
    const char *caller;
  };
  for (const setter &s : {setter{"set-tod", kTime64 ? "__settimeofday64" : "settimeofday"},
                          setter{"set-clock", kTime64 ? "__clock_settime64" : "clock_settime"},
                          setter{"set-raw", "syscall(settimeofday)"}}) {
    SCOPED_TRACE(s.command);
    sim_env env = make_sim("clock virtual start=1700000000.25\n");
    tool_result before = probe(env, {"get"});
    tool_result set = probe(env, {s.command, "1234567890"});
    EXPECT_EQ(set.status, 0) << set.out;
    EXPECT_NE(
        env.log().find(
            std::string("systime set to 1234567890.000000 at true time 1700000000.250000 by ") +
            s.caller),
        std::string::npos)
        << env.log();
    tool_result after = probe(env, {"get"});
    EXPECT_EQ(after.out.substr(0, after.out.find(" monotonic")),
              "realtime=1234567890.000000000 gettimeofday=1234567890.000000 time=1234567890");
    EXPECT_EQ(before.out.substr(before.out.find(" monotonic")),
              after.out.substr(after.out.find(" monotonic")));
  }
}

// system_set= makes a program's set of the system clock answer success and
// not take (a kernel that ignores it) or land off what was asked (a second
// writer racing it), through every setter and ADJ_SETOFFSET; devsimctl's
// set is another writer's and takes; without the key the next set takes.
TEST(ClockCalls, ASetOfTheSystemClockThatDoesNotTake) {
  struct setter {
    const char *command;
    const char *value;  // asks for 1234567890, or a step of -2 s
    const char *caller;
  };
  const char *setoffset = kTime64 ? "___adjtimex64" : "adjtimex";
  struct fault {
    const char *keys;
    double set_lands, step_lands;  // where the clock shows each ask, at true time 1700000000.25
    const char *set_line, *step_line;
  };
  for (const fault &f :
       {fault{"system_set=ignored", 1700000000.25, 1700000000.25,
              "systime set ignored: CALLER asked for 1234567890.000000 at true time "
              "1700000000.250000, the clock stays at 1700000000.250000",
              "systime step ignored: CALLER asked for -2.000000 at true time 1700000000.250000, "
              "the clock stays at 1700000000.250000"},
        fault{"system_set=wrong system_set_by=-7.5", 1234567882.5, 1699999990.75,
              "systime set wrong by -7.500000: CALLER asked for 1234567890.000000 at true time "
              "1700000000.250000\nsystime set to 1234567882.500000 at true time "
              "1700000000.250000 by CALLER",
              "systime step wrong by -7.500000: CALLER asked for -2.000000 at true time "
              "1700000000.250000\nsystime stepped by -9.500000 to 1699999990.750000 at true "
              "time 1700000000.250000 by CALLER"}}) {
    for (const setter &s :
         {setter{"set-tod", "1234567890", kTime64 ? "__settimeofday64" : "settimeofday"},
          setter{"set-clock", "1234567890", kTime64 ? "__clock_settime64" : "clock_settime"},
          setter{"set-raw", "1234567890", "syscall(settimeofday)"},
          setter{"adjtimex", "100", setoffset}}) {
      SCOPED_TRACE(std::string(f.keys) + " " + s.command);
      const std::string clock_line = "clock virtual start=1700000000.25 ";
      sim_env env = make_sim(clock_line + f.keys + "\n");
      bool step = std::string(s.command) == "adjtimex";
      tool_result set = step ? probe(env, {s.command, s.value, "sec=-2", "usec=0"})
                             : probe(env, {s.command, s.value});
      EXPECT_EQ(set.status, 0) << set.out;
      std::string line = step ? f.step_line : f.set_line;
      for (size_t at; (at = line.find("CALLER")) != std::string::npos;)
        line.replace(at, 6, s.caller);
      EXPECT_NE(env.log().find(line), std::string::npos) << line << "\n" << env.log();
      EXPECT_EQ(read_now(env).system, step ? f.step_lands : f.set_lands);
      // Another writer is not this process's set: it takes.
      ASSERT_EQ(devsimctl(env, {"set-system", "1700000100"}).status, 0);
      EXPECT_EQ(read_now(env).system, 1700000100.0);
      // The fault gone, a set takes again.
      rewrite_config(env, clock_line + "\n");
      ASSERT_EQ(probe(env, {"set-clock", "1234567890"}).status, 0);
      EXPECT_EQ(read_now(env).system, 1234567890.0);
    }
  }
}

// A slew is the simulated kernel's: the probe has given up the right to slew
// the host's clock, so only the simulator can have answered it.
TEST(ClockCalls, TimeZonesAreKeptAndSlewsAreTheSimulatedKernels) {
  sim_env env = make_sim("clock virtual start=1700000000.25\n");
  EXPECT_EQ(probe(env, {"set-zone"}).status, 0);
  EXPECT_NE(env.log().find("timezone set by "), std::string::npos) << env.log();
  tool_result slew = probe(env, {"slew"});
  EXPECT_EQ(slew.status, 0) << slew.out;
  const char *caller = kTime64 ? "___adjtimex64" : "adjtimex";
  EXPECT_NE(env.log().find(std::string("adjtime by ") + caller +
                           " offset=0.001000 outstanding=0.000000 at true time 1700000000.250000"),
            std::string::npos)
      << env.log();
  EXPECT_EQ(read_now(env).system, 1700000000.25);
  // 1 ms at 500 ppm takes 2 s.
  ASSERT_EQ(devsimctl(env, {"advance", "10"}).status, 0);
  EXPECT_EQ(devsimctl(env, {"now"}).out, "true=1700000010.250000 system=1700000010.251000\n");
}

// Monotonic and boot time count from the last simulated boot; sleeps and a
// busy-wait on the clock move true time.
TEST(ClockCalls, MonotonicCountsFromTheBootAndTimePassesBySleepingOrSpinning) {
  sim_env env = make_sim("clock virtual start=1700000000.25 step=0.00001\n");
  ASSERT_EQ(devsimctl(env, {"advance", "50"}).status, 0);
  EXPECT_EQ(probe(env, {"get"}).out,
            "realtime=1700000050.250000000 gettimeofday=1700000050.250000 time=1700000050 "
            "monotonic=1050.000000000 boottime=1050.000000000\n");
  ASSERT_EQ(devsimctl(env, {"boot", "0"}).status, 0);
  EXPECT_EQ(probe(env, {"sleep", "2.5"}).status, 0);
  EXPECT_EQ(probe(env, {"get"}).out,
            "realtime=2.500000000 gettimeofday=2.500000 time=2 monotonic=1002.500000000 "
            "boottime=1002.500000000\n");
  tool_result spin = probe(env, {"spin", "0.01"});
  EXPECT_EQ(spin.status, 0);
  long reads = std::atol(spin.out.c_str() + spin.out.find('=') + 1);
  EXPECT_GT(reads, 64);
  EXPECT_LT(reads, 64 + 1000 + 2);  // 10 ms in steps of 10 us, after the free reads
  EXPECT_NEAR(read_now(env).true_time, 1700000052.76, 0.0001);
}

// A configuration that is not there simulates nothing: the tool would reach
// the host's devices and clock, so it does not run at all.
TEST(StrictConfiguration, MissingFileEndsTheTool) {
  sim_env env = make_sim("");
  tool_options options;
  options.sim_config = env.path("missing.conf");
  tool_result r = run_tool(clockdrift_path(), {"-print", env.drifter}, options);
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "devsim: " + options.sim_config +
                       ":0: cannot read the configuration: No such file or directory\n");
}

// Preloaded without a configuration the simulator simulates nothing, but a
// set of the clock still never reaches the host's clock.
TEST(ClockCalls, WithoutAConfigurationSetsAreRefused) {
  if (!std::string(TOOL_EMULATOR).empty()) GTEST_SKIP() << "the emulator takes its preload as -E";
  std::string preload = DEVSIM_LIB;
#ifdef SANITIZER_RUNTIME
  if (!std::string(SANITIZER_RUNTIME).empty())
    preload = std::string(SANITIZER_RUNTIME) + " " + preload;
#endif
  for (const char *command : {"set-tod", "set-clock", "set-raw", "slew", "adjtime"}) {
    SCOPED_TRACE(command);
    tool_options options;
    options.env = {"LD_PRELOAD=" + preload};
    tool_result r = run_tool(CLOCK_PROBE_BIN, {command, "1234567890"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Operation not permitted"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("devsim: DEVSIM_CONFIG is not set: "), std::string::npos) << r.err;
  }
}

// A process that may not write the shared state (another user's) goes on
// from a copy of it: it sees the world as it is, and what it changes stays
// its own.
TEST(Devsimctl, AnotherUserSeesTheWorldButDoesNotChangeIt) {
  if (!host_programs_run()) GTEST_SKIP() << "setpriv runs natively only";
  if (access(DEVSIMCTL_BIN, R_OK) != 0) GTEST_SKIP() << "no devsimctl";
  char dir[] = "/tmp/devsim_other_user_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chmod(dir, 0755), 0);
  sim_env env;
  env.dir = dir;
  env.config = env.dir + "/devsim.conf";
  write_file(env.config, "clock virtual start=1700000000\nrtc " + env.dir + "/rtc\n");
  ASSERT_EQ(devsimctl(env, {"advance", "100"}).status, 0);
  const std::vector<std::string> as_other = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  // A build tree under a folder only root may enter (a private temporary
  // folder) keeps the program and the library it loads from the other user.
  std::vector<std::string> reach = as_other;
  reach.insert(reach.end(),
               {"/bin/sh", "-c", "test -x \"$0\" && test -r \"$1\"", DEVSIMCTL_BIN, DEVSIM_LIB});
  if (run_tool("/usr/bin/setpriv", reach).status != 0) {
    GTEST_SKIP() << "the build tree is closed to other users";
  }
  tool_options options;
  options.sim_config = env.config;
  std::vector<std::string> advance = as_other;
  advance.insert(advance.end(), {DEVSIMCTL_BIN, "advance", "50"});
  tool_result other = run_tool("/usr/bin/setpriv", advance, options);
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out, "true=1700000150.000000 system=1700000150.000000\n");
  EXPECT_EQ(devsimctl(env, {"now"}).out, "true=1700000100.000000 system=1700000100.000000\n");
  for (const char *name : {"devsim.conf", "devsim.conf.log", "devsim.conf.state"})
    unlink((env.dir + "/" + name).c_str());
  EXPECT_EQ(rmdir(dir), 0);
}
