// -diff end to end: the sub-second offset of the drifter from the master.
#include <gtest/gtest.h>

#include "sim_env.h"

namespace {

// The phase is kept as text because it is spliced straight into the simulator's configuration
// line. The expected output includes the newline, so the whole of standard output is compared.
struct diff_case {
  const char *name;
  const char *drifter_phase;  // seconds ahead of the master
  const char *printed;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter by
// name instead of as raw bytes.
void PrintTo(const diff_case &c, std::ostream *os) { *os << c.name; }

class Diff : public testing::TestWithParam<diff_case> {};

TEST_P(Diff, PrintsTheOffsetWithSixDecimals) {
  // The master gets no phase, so it is the reference and the printed offset must equal the
  // drifter's phase, sign included.
  sim_env env = make_sim(std::string("clock virtual start=1700000000 step=0.00001\n") +
                         "rtc $D phase=" + GetParam().drifter_phase + "\nrtc $M\n");
  tool_result r = env.run({"-diff", env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, GetParam().printed);
  EXPECT_EQ(r.err, "");
}

// The phases of 2.25 and -86400.5 show that whole seconds count too, not just the fraction. Case
// names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(E2E, Diff,
                         testing::Values(diff_case{"quarter_ahead", "0.25", "0.250000\n"},
                                         diff_case{"quarter_behind", "-0.25", "-0.250000\n"},
                                         diff_case{"seconds_ahead", "2.25", "2.250000\n"},
                                         diff_case{"in_step", "0", "0.000000\n"},
                                         diff_case{"day_behind", "-86400.5", "-86400.500000\n"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Near the year 9999 a double holds the clock's seconds only to 2^-15 s, and
// the offset comes out of the measurement's formula in its own grouping
// (adding the seconds' difference last would print 2.469136).
TEST(Diff, ClocksNearYear9999PrintTheFormulasRounding) {
  // Exact arithmetic gives 3 + 0.123457 - 0.654321 = 2.469136. The expected 2.469147 is
  // 80909/32768, the nearby multiple of 2^-15 that the rounded sums land on, so regrouping the
  // formula changes this result.
  sim_env env = make_sim(
      "clock virtual start=1700000000 step=0.000001\n"
      "rtc $D time=253402000000 phase=0.123457\n"
      "rtc $M time=253401999997 phase=0.654321\n");
  tool_result r = env.run({"-diff", env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "2.469147\n");
  EXPECT_EQ(r.err, "");
}

TEST(Diff, SameDeviceTwiceIsZero) {
  // The two readings are taken one after the other, so zero comes out only if the time that passes
  // between them is cancelled.
  sim_env env = make_sim("clock virtual start=1700000000.3 step=0.00001\nrtc $D phase=0.41\n");
  tool_result r = env.run({"-diff", env.drifter, env.drifter});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0.000000\n");
}

TEST(Diff, FirstDeviceThatCannotBeOpenedEndsTheRunUntouchingTheSecond) {
  sim_env env = make_sim("clock virtual start=1700000000 step=0.00001\nrtc $D fail=open\nrtc $M\n");
  tool_result r = env.run({"-diff", env.drifter, env.master});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error accessing RTC device " + env.drifter + "\nError -1 reading " +
                       env.drifter + "\n");
  // No open of the master shows that the run ended before the second measurement began.
  EXPECT_EQ(env.opens(env.master), 0);
}

TEST(Diff, MissingNodeIsReportedTheSameWay) {
  sim_env env = make_sim("clock virtual start=1700000000 step=0.00001\nrtc $M\n");
  // This path has no rtc line in the configuration, unlike a configured node with fail=open.
  std::string missing = env.path("no-such-rtc");
  tool_result r = env.run({"-diff", missing, env.master});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error accessing RTC device " + missing + "\nError -1 reading " + missing + "\n");
}

TEST(Diff, SecondDeviceReadFailureNamesIt) {
  sim_env env = make_sim("clock virtual start=1700000000 step=0.00001\nrtc $D\nrtc $M fail=read\n");
  tool_result r = env.run({"-diff", env.drifter, env.master});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The open succeeded, so there is only the caller's message and no "Error accessing" line before
  // it.
  EXPECT_EQ(r.err, "Error -1 reading " + env.master + "\n");
}

// A read that fails in the middle of the tick wait ends it like a first read that fails.
TEST(Diff, ReadRejectedDuringTheTickWait) {
  // At 10 us a poll, 1000 reads cover about 10 ms of the full second before the tick, so the
  // rejection falls inside the wait.
  sim_env env = make_sim(
      "clock virtual start=1700000000 step=0.00001\nrtc $D fail_reads_after=1000\nrtc $M\n");
  tool_result r = env.run({"-diff", env.drifter, env.master});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error -1 reading " + env.drifter + "\n");
  // Poll 1001 is the first one past the limit, which proves that the earlier reads were accepted.
  EXPECT_NE(env.log().find("read-rejected " + env.drifter + " poll=1001"), std::string::npos);
}

TEST(Diff, FewerThanTwoDevicesDoNothing) {
  sim_env env = make_sim("clock virtual start=1700000000 step=0.00001\nrtc $D\n");
  // The command stands both before and after the device, yet the line names only one device in
  // all.
  tool_result r = env.run({"-diff", env.drifter, "-diff"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(env.opens(env.drifter), 0);
}

}  // namespace
