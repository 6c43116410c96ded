// The drift and adjust formulas: truncation toward zero, the dead band, the
// limits of 64-bit time, and the offset formula of the measurement.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>

#include "drift.h"
#include "offset.h"

namespace {

TEST(Drift, WorkedExampleOfTheUpdate) {
  double change = -0.127766 + 0.481234;
  double drift = drift_from_change(change, 432000, 26.5);
  EXPECT_NEAR(drift, 0.0706936, 1e-9);
}

TEST(Drift, NoTimeSinceSyncKeepsThePreviousDrift) {
  EXPECT_EQ(drift_from_change(0.3, 0, 26.5), 26.5);
  EXPECT_EQ(drift_from_change(0.3, -100, -3.25), -3.25);
}

TEST(Drift, MultipliesBeforeDividing) {
  // (0.259 * 86400.0) / 3.0 is 7459.2000000000007; dividing first, as in
  // 0.259 * (86400.0 / 3.0) or (0.259 / 3.0) * 86400.0, gives 7459.1999999999998.
  double change = 0.259;
  double expected = 7459.2000000000007;
  ASSERT_NE(expected, change * (86400.0 / 3.0));
  ASSERT_NE(expected, (change / 3.0) * 86400.0);
  EXPECT_EQ(drift_from_change(change, 3, 0.0), expected);
}

TEST(Drift, RateAddsOneAfterDividing) {
  // The rate of the second worked example of -adjust.
  EXPECT_EQ(drift_rate(0.070694), 1.0000008182175926);
  EXPECT_EQ(drift_rate(0.0), 1.0);
  EXPECT_EQ(drift_rate(-86400.0), 0.0);
}

struct band_case {
  double rate;
  bool inside;
};

void PrintTo(const band_case &c, std::ostream *os) { *os << "rate " << c.rate; }

class DeadBand : public testing::TestWithParam<band_case> {};

TEST_P(DeadBand, StrictlyBetweenTheBounds) {
  EXPECT_EQ(rate_in_dead_band(GetParam().rate), GetParam().inside) << GetParam().rate;
}

INSTANTIATE_TEST_SUITE_P(Drift, DeadBand,
                         testing::Values(band_case{0.0, true}, band_case{5e-8, true},
                                         band_case{-9.99e-8, true}, band_case{1e-7, false},
                                         band_case{-1e-7, false}, band_case{1.0, false},
                                         band_case{-2.0, false}));

struct adjust_case {
  const char *name;
  double drift;
  long long since_sync;  // master reading minus sync time
  long long expected;    // new time minus sync time
};

void PrintTo(const adjust_case &c, std::ostream *os) { *os << c.name; }

class AdjustedTime : public testing::TestWithParam<adjust_case> {};

TEST_P(AdjustedTime, TruncatesTheQuotientTowardZero) {
  const long long sync = 1700000000;
  epoch_seconds result = 0;
  ASSERT_TRUE(
      adjusted_time(sync + GetParam().since_sync, sync, drift_rate(GetParam().drift), &result));
  EXPECT_EQ(result - sync, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Drift, AdjustedTime,
    testing::Values(adjust_case{"example_2_five_days", 0.070694, 864000, 863999},
                    adjust_case{"example_3_losing_clock", -30.0, 86400, 86430},
                    adjust_case{"example_4_before_sync", 0.070694, -1000, -999},
                    adjust_case{"zero_drift_is_identity", 0.0, 123456, 123456},
                    adjust_case{"gain_makes_it_a_second_earlier", 0.07, 100, 99},
                    adjust_case{"loss_never_earlier", -0.07, 100, 100},
                    adjust_case{"at_sync_time", 12.0, 0, 0}));

TEST(Drift, TruncationSaturatesAtTheEndsOf64Bits) {
  EXPECT_EQ(truncate_saturating(863999.29), 863999);
  EXPECT_EQ(truncate_saturating(-999.99918), -999);
  EXPECT_EQ(truncate_saturating(1e30), LLONG_MAX);
  EXPECT_EQ(truncate_saturating(-1e30), LLONG_MIN);
  EXPECT_EQ(truncate_saturating(9223372036854775808.0), LLONG_MAX);
  EXPECT_EQ(truncate_saturating(-9223372036854775808.0), LLONG_MIN);
  EXPECT_EQ(truncate_saturating(NAN), 0);
}

TEST(Drift, DifferenceSaturatesInsteadOfOverflowing) {
  EXPECT_EQ(saturating_difference(5, 7), -2);
  EXPECT_EQ(saturating_difference(LLONG_MAX, -1), LLONG_MAX);
  EXPECT_EQ(saturating_difference(LLONG_MIN, 1), LLONG_MIN);
}

TEST(Drift, AdjustedTimeBeyond64BitsDoesNotExist) {
  epoch_seconds result = 0;
  // A rate just outside the dead band and a huge quotient: the truncated
  // quotient saturates, and the sum does not fit.
  EXPECT_FALSE(adjusted_time(LLONG_MAX, 1, 1e-7, &result));
  EXPECT_TRUE(adjusted_time(1700086400, 1700000000, 1.2e-7, &result));
  EXPECT_GT(result, latest_rtc_time);
}

TEST(Offset, FormulaOfTheMeasurement) {
  // Clock 1 reaches N at 100.0, clock 2 reaches N - 2 at 100.25.
  EXPECT_EQ(offset_from_ticks(100.0, 1000, 100.25, 998), 2.25);
  EXPECT_EQ(offset_from_ticks(100.0, 1000, 100.75, 1001), -0.25);
  // The same clock twice: a second apart in both.
  EXPECT_EQ(offset_from_ticks(100.5, 1000, 101.5, 1001), 0.0);

  // The grouping is part of the formula: ((t2 - t1) + e1) - e2. Near the year
  // 9999 a double's step is 2^-15 s, so another grouping prints another
  // offset: a clock showing 253402000000.123457 against one showing
  // 253401999997.654321, each read on its next tick, gives 2.469147.
  const double t1 = 1700000000.876543, t2 = 1700000001.345679;
  const epoch_seconds e1 = 253402000001, e2 = 253401999999;
  char printed[32];
  snprintf(printed, sizeof printed, "%lf", offset_from_ticks(t1, e1, t2, e2));
  EXPECT_STREQ(printed, "2.469147");
  // The seconds' difference added last prints 2.469136: the row above tells
  // the groupings apart.
  snprintf(printed, sizeof printed, "%lf", (t2 - t1) + static_cast<double>(e1 - e2));
  EXPECT_STREQ(printed, "2.469136");
}

}  // namespace
