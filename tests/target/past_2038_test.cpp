// clockdrift past January 2038: clocks in 2040 (and beyond 2^32 seconds), a
// state file whose sync time lies past 2^31. Each test runs the real binary
// under the device simulator in virtual time; in the armhf build that is the
// ARMv7 binary under qemu-arm, where 64-bit time_t rests on glibc's time64
// entry points and on the simulator answering them.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "sim_env.h"

namespace {

constexpr long long k2040 = 2208988800LL;  // 2040-01-01 00:00:00 UTC
constexpr long long k2pow31 = 2147483648LL;

// A virtual clock whose polls cost 100 microseconds: under emulation a busy
// wait then needs a few thousand polls per virtual second, not a million.
// Every phase below is a whole number of steps, so ticks are seen exactly.
constexpr const char *kClock = "clock virtual step=0.0001";

class Past2038 : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = make_sim("");
    state_ = sim_.path("rtcsync");
  }

  // The simulator's configuration: the virtual clock starting at `start`.
  void simulate(const std::string &start, const std::string &clocks) {
    rewrite_config(sim_, std::string(kClock) + " start=" + start + "\n" + clocks);
  }

  tool_result run(std::vector<std::string> args) {
    tool_options options;
    options.env.push_back("TZ=UTC");
    return sim_.run(args, options);
  }

  // The seconds that the simulator logged for each set of `path`, in order.
  std::vector<long long> sets_of(const std::string &path) {
    std::vector<long long> seconds;
    for (const rtc_set &set : sim_.sets())
      if (set.device == path) seconds.push_back(set.value);
    return seconds;
  }

  // What the simulator counted of this run's intercepted calls: " name=count ... ".
  std::string counted_calls() {
    const std::string line = sim_.last_calls();
    return line.rfind("calls pid=", 0) == 0 ? line.substr(line.find(' ', 10)) + " " : "";
  }

  sim_env sim_;
  std::string state_;
};

std::string decimal(long long value) { return std::to_string(value); }

// A number as the tool prints it with "%lf" (six decimals).
std::string fixed6(double value) {
  char text[64];
  snprintf(text, sizeof text, "%f", value);
  return text;
}

// ---- -diff --------------------------------------------------------------

struct diff_case {
  const char *name;
  long long master;   // whole seconds the master shows at the start
  const char *ahead;  // how far the drifter is ahead, seconds
  double expected;
};

// Test names carry the case's name, not its bytes.
void PrintTo(const diff_case &c, std::ostream *os) { *os << c.name; }

class Past2038Diff : public Past2038, public ::testing::WithParamInterface<diff_case> {};

TEST_P(Past2038Diff, MeasuresTheOffsetAcrossTheEpochLimits) {
  const diff_case &c = GetParam();
  // The master shows the wall clock; the drifter runs `ahead` in front of it.
  simulate(decimal(c.master) + ".3",
           "rtc /sim/drifter phase=" + std::string(c.ahead) + "\nrtc /sim/master\n");
  tool_result r = run({"-diff", "/sim/drifter", "/sim/master"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  double offset = std::atof(r.out.c_str());
  EXPECT_EQ(r.out, fixed6(offset) + "\n");  // one number in "%lf" form
  EXPECT_NEAR(offset, c.expected, 2e-4) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Epochs, Past2038Diff,
    ::testing::Values(
        // The drifter's second passes 2^31 while the master's is still below it.
        diff_case{"straddling_2_pow_31", k2pow31 - 2, "1.5", 1.5},
        diff_case{"in_2040", k2040, "2.25", 2.25},
        diff_case{"in_2040_behind", k2040 + 86400, "-0.75", -0.75},
        // Beyond what even an unsigned 32-bit count holds (February 2106).
        diff_case{"past_2_pow_32", 4294967296LL + 1000, "0.125", 0.125}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- -sync --------------------------------------------------------------

TEST_F(Past2038, SyncCopiesA2040TimeAndSavesASyncTimePast2Pow31) {
  // The master shows the wall clock (2040); the drifter is years behind.
  simulate(decimal(k2040) + ".25", "rtc /sim/drifter time=946684800\nrtc /sim/master\n");
  tool_result r = run({"-w", state_, "-sync", "/sim/drifter", "/sim/master"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The master ticks to k2040 + 1 at wall k2040 + 1; that reading goes into
  // the drifter half a second later.
  EXPECT_EQ(sets_of("/sim/drifter"), std::vector<long long>{k2040 + 1});

  // Measured master first: it ticks at k2040 + 2, the drifter half a second
  // later, so the sync is done at wall k2040 + 2.5 with an offset of 0.5.
  std::string line = read_file(state_);
  double drift = 0, offset = 0;
  long long sync_time = 0;
  ASSERT_EQ(sscanf(line.c_str(), "%lf %lld %lf", &drift, &sync_time, &offset), 3) << line;
  EXPECT_EQ(line, "26.500000 " + decimal(k2040 + 2) + " " + fixed6(offset) + "\n");
  EXPECT_NEAR(offset, 0.5, 2e-4);

  // Every clock call reached the simulator through the entry points of this
  // architecture: on 32-bit ARM glibc's 64-bit-time variants.
  std::string counted = counted_calls();
  ASSERT_NE(counted, "") << sim_.log();
#if __SIZEOF_POINTER__ == 4
  const char *expected[] = {" __ioctl_time64=", " __gettimeofday64=", " __select64=1 "};
#else
  const char *expected[] = {" ioctl=", " gettimeofday=", " select=1 "};
#endif
  for (const char *name : expected)
    EXPECT_NE(counted.find(name), std::string::npos) << name << " in" << counted;
}

// ---- -update ------------------------------------------------------------

TEST_F(Past2038, UpdateEstimatesTheDriftFromASyncTimePast2Pow31) {
  // Synced at 2040-01-01 with the drifter 0.5 s behind; five days later it is
  // 0.125 s behind: it gained 0.375 s in 432000 s, 0.075 s a day.
  write_file(state_, "26.500000 " + decimal(k2040 + 1) + " 0.500000\n");
  simulate(decimal(k2040 + 432000) + ".3", "rtc /sim/drifter phase=-0.125\nrtc /sim/master\n");
  tool_result r = run({"-r", state_, "-w", state_, "-update", "/sim/drifter", "/sim/master"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  long long current = 0, since = 0;
  double diff = 0, drift = 0;
  ASSERT_EQ(
      sscanf(r.out.c_str(), "current time = %lld, time since sync = %lld, diff = %lf, drift = %lf",
             &current, &since, &diff, &drift),
      4)
      << r.out;
  // The drifter first shows k2040 + 432000 and ticks to the next second.
  EXPECT_EQ(current, k2040 + 432001);
  EXPECT_EQ(since, 432000);
  EXPECT_NEAR(diff, 0.375, 2e-4);
  EXPECT_NEAR(drift, 0.075, 5e-5);
  EXPECT_EQ(r.out, "current time = " + decimal(k2040 + 432001) +
                       ", time since sync = 432000, diff = " + fixed6(diff) + ", drift = " +
                       fixed6(drift) + "\nEst drift is " + fixed6(drift) + " seconds per day\n");
  // Sync time and sync offset stay as they were; the drift is the new one.
  EXPECT_EQ(read_file(state_), fixed6(drift) + " " + decimal(k2040 + 1) + " 0.500000\n");
}

TEST_F(Past2038, UpdateBeforeASyncTimePast2Pow31KeepsThePreviousDrift) {
  // A drifter reading earlier than the sync time: a negative time since sync.
  write_file(state_, "1.250000 " + decimal(k2040) + " 0.500000\n");
  simulate(decimal(k2040 - 100) + ".3", "rtc /sim/drifter\nrtc /sim/master\n");
  tool_result r = run({"-r", state_, "-update", "/sim/drifter", "/sim/master"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The drifter first shows k2040 - 100 and ticks to the next second; the
  // clocks agree, so the change since the sync is the sync offset.
  EXPECT_EQ(r.out, "current time = " + decimal(k2040 - 99) +
                       ", time since sync = -99, diff = 0.500000, drift = 1.250000\n"
                       "Est drift is 1.250000 seconds per day\n");
}

// ---- -adjust ------------------------------------------------------------

TEST_F(Past2038, AdjustWithTheDrifterAsItsOwnSourceTakesBackItsGain) {
  // The boot script's use when the master is absent: ten days after a 2040
  // sync the drifter, gaining 2.5 s a day, is 25 s ahead; read as the source
  // and divided by its rate, its own reading gives the time back.
  write_file(state_, "2.500000 " + decimal(k2040) + " 0.500000\n");
  simulate(decimal(k2040 + 864000) + ".4",
           "rtc /sim/drifter time=" + decimal(k2040 + 864025) + "\n");
  tool_result r = run({"-r", state_, "-adjust", "/sim/drifter", "/sim/drifter"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // It ticks to k2040 + 864026 at wall k2040 + 864001: 864026 / (1 + 2.5 / 86400)
  // = 864000.99997, truncated; the set comes half a second later.
  EXPECT_EQ(sets_of("/sim/drifter"), std::vector<long long>{k2040 + 864000});
  EXPECT_EQ(r.out, "Wed Jan 11 00:00:00 2040\n");
}

struct adjust_case {
  const char *name;
  long long sync_time;
  const char *drift;
  long long since_sync;      // the master's reading minus the sync time
  long long expected_shift;  // the new time minus the sync time
  const char *printed;       // the new time as printed
};

void PrintTo(const adjust_case &c, std::ostream *os) { *os << c.name; }

class Past2038Adjust : public Past2038, public ::testing::WithParamInterface<adjust_case> {};

TEST_P(Past2038Adjust, WritesTheDriftCorrectedTime) {
  const adjust_case &c = GetParam();
  std::string state_line = std::string(c.drift) + " " + decimal(c.sync_time) + " 0.481234\n";
  write_file(state_, state_line);
  // The master shows the wall clock and ticks to sync_time + since_sync.
  simulate(decimal(c.sync_time + c.since_sync - 1) + ".4",
           "rtc /sim/drifter time=0\nrtc /sim/master\n");
  tool_result r = run({"-r", state_, "-w", state_, "-adjust", "/sim/drifter", "/sim/master"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(c.printed) + "\n");
  EXPECT_EQ(sets_of("/sim/drifter"), std::vector<long long>{c.sync_time + c.expected_shift});
  EXPECT_EQ(read_file(state_), state_line);  // saved unchanged
}

INSTANTIATE_TEST_SUITE_P(Epochs, Past2038Adjust,
                         ::testing::Values(
                             // Ten days after a 2040 sync, drift 0.070694: 863999.29 truncated.
                             adjust_case{"ten_days_in_2040", k2040, "0.070694", 864000, 863999,
                                         "Tue Jan 10 23:59:59 2040"},
                             // Before the sync time: -999.99918 truncates toward zero.
                             adjust_case{"before_a_2040_sync", k2040, "0.070694", -1000, -999,
                                         "Sat Dec 31 23:43:21 2039"},
                             // A losing drifter synced exactly at 2^31.
                             adjust_case{"losing_since_2_pow_31", k2pow31, "-30.000000", 86400,
                                         86430, "Wed Jan 20 03:14:38 2038"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
