// Times end to end: clocks and state beyond January 2038, the range of times
// an RTC holds, and results that are the same in every local time zone.
#include <gtest/gtest.h>

#include "sim_env.h"

namespace {

// 64-bit time: clocks, sync time and time since sync beyond January 2038, and
// the sync time read with the prefix rules of %li (0xF4865700 is 4102444800,
// 2100-01-01).
TEST(TimeRange, ClocksAndSyncTimesBeyond2038) {
  sim_env env = make_sim("clock virtual start=4102444799.5 step=0.00001\nrtc $D\nrtc $M\n");
  write_file(env.path("state"), "0.5 4102444700 0.0\n");
  tool_result r = env.run({"-update", "-r", env.path("state"), env.drifter, env.master});
  EXPECT_EQ(r.out,
            "current time = 4102444800, time since sync = 100, diff = 0.000000, drift = 0.000000\n"
            "Est drift is 0.000000 seconds per day\n");

  write_file(env.path("state"), "0.0 0xF4865700 0.0\n");
  r = env.run({"-adjust", "-print", "-r", env.path("state"), "-w", env.path("out"), env.drifter,
               env.master});
  EXPECT_EQ(r.status, 0);
  auto sets = env.sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].value, 4102444802);
  EXPECT_EQ(r.out.substr(0, 25), "Fri Jan  1 00:00:02 2100\n");
  EXPECT_EQ(read_file(env.path("out")), "0.000000 4102444800 0.000000\n");
}

// print_rtc_time for a year the asctime form cannot hold: the fields as numbers.
TEST(TimeRange, PrintFallsBackToNumbersBeyondYear9999) {
  sim_env env = make_sim(
      "clock virtual start=1700000000.25 step=0.00001\nrtc $D time=253402300799\nrtc $M\n");
  tool_result r = env.run({"-print", env.drifter});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "sec=0 min=0 hour=0 mday=1 mon=0 year=8100 wday=6 yday=0 isdst=0\n");
}

// -adjust never writes a time an RTC cannot hold.
struct range_case {
  const char *name;
  const char *state;
};

void PrintTo(const range_case &c, std::ostream *os) { *os << c.name; }

class OutsideRtcRange : public testing::TestWithParam<range_case> {};

TEST_P(OutsideRtcRange, AdjustedTimeIsNotWritten) {
  sim_env env = make_sim("clock virtual start=1700086399.5 step=0.00001\nrtc $D\nrtc $M\n");
  write_file(env.path("state"), GetParam().state);
  tool_result r =
      env.run({"-adjust", "-r", env.path("state"), "-w", env.path("out"), env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Adjusted time lies outside 1970-01-01 to 9999-12-31; " + env.drifter + " not set\n");
  EXPECT_TRUE(env.sets().empty());
  EXPECT_EQ(env.opens(env.drifter), 0);
  EXPECT_EQ(read_file(env.path("out")), "");
}

INSTANTIATE_TEST_SUITE_P(
    TimeRange, OutsideRtcRange,
    testing::Values(
        // Rates just outside the dead band: the quotient is near 7.5e11 seconds.
        range_case{"after_9999", "-86399.990000 1700000000 0.0\n"},
        range_case{"before_1970", "-86400.010000 1700000000 0.0\n"},
        // A quotient beyond the 64-bit range saturates; the sum does not fit.
        range_case{"quotient_beyond_64_bits", "-86399.991300 -9000000000000000000 0.0\n"},
        range_case{"difference_beyond_64_bits", "-86399.991300 -9223372036854775807 0.0\n"},
        range_case{"late_sync_time", "1.0 9223372036854775807 0.0\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// The range's two ends are RTC times themselves: 1970-01-01 00:00:00 and
// 9999-12-31 23:59:59 are written, a second beyond either is not. A drift of
// 0 copies the master; a drift of 86400 (rate 2) halves the time since sync,
// which from a sync time of -(master reading) lands on 0.
struct range_end_case {
  const char *name;
  long long master;  // the master's reading when -adjust reads it
  const char *state;
  long long written;    // the time set into the drifter; -1: refused
  const char *printed;  // on a set
};

void PrintTo(const range_end_case &c, std::ostream *os) { *os << c.name; }

class RtcRangeEnd : public testing::TestWithParam<range_end_case> {};

TEST_P(RtcRangeEnd, IsInclusive) {
  const range_end_case &c = GetParam();
  // The master shows its reading minus one at the start and ticks to it a second later.
  sim_env env = make_sim("clock virtual start=1700000000.5 step=0.00001\nrtc $D\nrtc $M time=" +
                         std::to_string(c.master - 1) + "\n");
  write_file(env.path("state"), c.state);
  tool_result r =
      env.run({"-adjust", "-r", env.path("state"), "-w", env.path("out"), env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  auto sets = env.sets();
  if (c.written >= 0) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.printed);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].value, c.written);
  } else {
    EXPECT_EQ(r.err,
              "Adjusted time lies outside 1970-01-01 to 9999-12-31; " + env.drifter + " not set\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(sets.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    TimeRange, RtcRangeEnd,
    testing::Values(range_end_case{"latest_is_written", 253402300799, "0.000000 1700000000 0.0\n",
                                   253402300799, "Fri Dec 31 23:59:59 9999\n"},
                    range_end_case{"second_after_latest_is_refused", 253402300800,
                                   "0.000000 1700000000 0.0\n", -1, ""},
                    range_end_case{"earliest_is_written", 1700000001,
                                   "86400.000000 -1700000001 0.0\n", 0,
                                   "Thu Jan  1 00:00:00 1970\n"},
                    range_end_case{"second_before_earliest_is_refused", 1700000001,
                                   "86400.000000 -1700000003 0.0\n", -1, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// RTCs hold UTC: the results are the same in every local time zone.
class AnyLocalZone : public testing::TestWithParam<const char *> {};

TEST_P(AnyLocalZone, GivesTheSameDriftAndSet) {
  tool_options zone;
  zone.env = {std::string("TZ=") + GetParam()};
  sim_env env =
      make_sim("clock virtual start=1700431999.5 step=0.000001\nrtc $D\nrtc $M phase=0.127766\n");
  write_file(env.path("state"), "26.500000 1700000000 0.481234\n");
  tool_result r = env.run({"-r", env.path("state"), "-w", env.path("state"), "-update", "-adjust",
                           env.drifter, env.master},
                          zone);
  EXPECT_EQ(
      r.out,
      "current time = 1700432000, time since sync = 432000, diff = 0.353468, drift = 0.070694\n"
      "Est drift is 0.070694 seconds per day\n"
      "Sun Nov 19 22:13:21 2023\n");
  auto sets = env.sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].value, 1700432001);
}

INSTANTIATE_TEST_SUITE_P(TimeZones, AnyLocalZone,
                         testing::Values("UTC0", "EST5EDT,M3.2.0,M11.1.0", "JST-9",
                                         "NZST-12NZDT,M9.5.0,M4.1.0/3"));

}  // namespace
