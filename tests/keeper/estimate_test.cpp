// The drift estimate over simulated histories: what the keeper relies on to keep time without
// the master, and to tell a drift that moves from a clock that somebody else wrote.
#include "estimate.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include "estimate_fit.h"

namespace {

constexpr double hour = 3600.0;
constexpr double day = 86400.0;
constexpr double start = 1.8e9;  // 2027

// A deterministic normal deviate: the same history on every run.
struct noise {
  uint64_t state = 0x2545f4914f6cdd1dull;
  double uniform() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  }
  double normal() { return sqrt(-2 * log(uniform())) * cos(2 * M_PI * uniform()); }
};

// How the drifter's true gain (s/day) goes with the day.
using drift_model = double (*)(double d);
double steady_plus_2_5(double) { return 2.5; }
double halving(double d) { return 2.5 - 1.2 * d / 60; }
// 0.034 ppm per degree squared away from 25 C: indoors, +-6 C day and night around 22 C.
double tuning_fork_indoor(double d) {
  const double off = 22 + 6 * sin(2 * M_PI * d) - 25;
  return 2.5 - 0.034e-6 * day * off * off;
}
// A season: 25 C down to 5 C over 60 days, +-8 C day and night.
double tuning_fork_season(double d) {
  const double off = -20 * d / 60 + 8 * sin(2 * M_PI * d);
  return 1.0 - 0.034e-6 * day * off * off;
}

// A simulated device: the drifter's true offset, integrated minute by minute.
struct device {
  drift_model drift;
  double offset = 0;
  double at = start;
  void run_until(double t) {
    for (; at + 60 <= t; at += 60) offset += drift((at + 30 - start) / day) * 60 / day;
    offset += drift((at - start) / day) * (t - at) / day;
    at = t;
  }
};

// Hourly points while `master_on(day)`, 1 ms read noise; a write of the drifter (offset to 0,
// new segment) every `write_every` hours when that is not 0.
using presence = bool (*)(double d);
bool always(double) { return true; }
bool one_day_in_ten(double d) { return static_cast<int>(d) % 10 == 0; }

struct life {
  drift_history history = {};
  device clock;
  noise n;
  int segment = 0;
  explicit life(drift_model drift) : clock{drift} {}
  drift_point measure(double t, double read_noise = 0.001) {
    clock.run_until(t);
    return {t, clock.offset + read_noise * n.normal(), segment};
  }
  void add(double t) {
    const drift_point p = measure(t);
    ASSERT_TRUE(history_add(&history, &p));
  }
  void write_drifter(double t, double new_offset) {
    clock.run_until(t);
    clock.offset = new_offset;
    segment++;
  }
  void hourly(double days, presence master_on, int write_every = 0) {
    for (int h = 1; h <= static_cast<int>(days * 24); h++) {
      const double t = start + h * hour;
      if (!master_on((h - 0.5) / 24)) continue;
      add(t);
      if (write_every && h % write_every == 0) {
        write_drifter(t + 1, 0.3 * (h % 7) - 1);
        add(t + 2);
      }
    }
  }
};

drift_estimate fitted(const drift_history *h) {
  drift_estimate e;
  fit_drift(h, &e);
  return e;
}

// --- The history -------------------------------------------------------------------------

TEST(DriftHistory, TakesPointsInTimeOrderAndRefusesTheRestUnchanged) {
  drift_history h = {};
  const drift_point first = {start, 1.5, 0};
  ASSERT_TRUE(history_add(&h, &first));
  struct {
    drift_point point;
    bool taken;
  } cases[] = {
      {{start, 1.6, 0}, false},            // the same moment again
      {{start - 1, 1.6, 0}, false},        // before the newest point
      {{start + 10, NAN, 0}, false},       // not a number
      {{start + 10, INFINITY, 0}, false},  // infinite offset
      {{NAN, 1.6, 0}, false},              // no time
      {{start + 10, 1.6, -1}, false},      // an older segment
      {{start + 10, 1e13, 0}, false},      // no clock is that far off
      {{start + 10, 1.6, 0}, true},        // the next point
      {{start + 20, -0.2, 1}, true},       // the first point after a write
  };
  for (const auto &c : cases) {
    const int count = h.count;
    EXPECT_EQ(history_add(&h, &c.point), c.taken) << c.point.at << " " << c.point.offset;
    EXPECT_EQ(h.count, count + (c.taken ? 1 : 0));
    EXPECT_EQ(h.points[h.count - 1].at, c.taken ? c.point.at : h.points[h.count - 1].at);
  }
  EXPECT_EQ(history_newest_segment(&h), 1);
  EXPECT_TRUE(history_valid(&h));
}

TEST(DriftHistory, ALoadedHistoryIsCheckedBeforeItIsFitted) {
  life l(steady_plus_2_5);
  l.hourly(1, always);
  ASSERT_TRUE(history_valid(&l.history));
  struct {
    const char *what;
    void (*spoil)(drift_history *);
  } cases[] = {
      {"negative count", [](drift_history *h) { h->count = -1; }},
      {"count beyond capacity", [](drift_history *h) { h->count = drift_history_capacity + 1; }},
      {"NaN offset", [](drift_history *h) { h->points[5].offset = NAN; }},
      {"infinite time", [](drift_history *h) { h->points[5].at = INFINITY; }},
      {"time going back", [](drift_history *h) { h->points[5].at = h->points[4].at - 1; }},
      {"two points at one time", [](drift_history *h) { h->points[5].at = h->points[4].at; }},
      {"segment going back", [](drift_history *h) { h->points[5].segment = -1; }},
      {"offset out of range", [](drift_history *h) { h->points[5].offset = -1e15; }},
      {"NaN up time", [](drift_history *h) { h->points[5].up = NAN; }},
      {"infinite up time", [](drift_history *h) { h->points[5].up = INFINITY; }},
  };
  for (const auto &c : cases) {
    drift_history h = l.history;
    c.spoil(&h);
    EXPECT_FALSE(history_valid(&h)) << c.what;
    drift_estimate e;
    fit_drift(&h, &e);
    EXPECT_FALSE(e.fitted) << c.what;
    EXPECT_FALSE(e.usable) << c.what;
    double offset, sigma;
    EXPECT_FALSE(predict_offset(&e, start + day, -1.0, &offset, &sigma)) << c.what;
  }
}

TEST(DriftHistory, HoldsItsCapacityAndThinsTheOlderHalfKeepingSpanAndSegmentEnds) {
  drift_history h = {};
  for (int i = 0; i < 128; i++) {
    const drift_point p = {start + i * hour, 0.001 * i, i / 500};
    ASSERT_TRUE(history_add(&h, &p));
  }
  EXPECT_EQ(h.count, 128);  // full, nothing dropped yet
  const double first_at = h.points[0].at;
  for (int i = 128; i < 2000; i++) {
    const drift_point p = {start + i * hour, 0.001 * (i % 500), i / 500};
    ASSERT_TRUE(history_add(&h, &p));
    ASSERT_LE(h.count, drift_history_capacity);
    ASSERT_TRUE(history_valid(&h));
  }
  EXPECT_EQ(h.points[0].at, first_at);  // the span is kept
  // The newest quarter of the capacity is whole: one point an hour up to the last.
  for (int k = 1; k <= drift_history_capacity / 4; k++)
    EXPECT_EQ(h.points[h.count - k].at, start + (2000 - k) * hour) << k;
  // Every segment keeps its first and last point, so the measured time is kept.
  for (int s = 0; s <= 3; s++) {
    bool has_first = false, has_last = false;
    for (int i = 0; i < h.count; i++) {
      has_first |= h.points[i].at == start + (s == 0 ? 0 : s * 500) * hour;
      has_last |= h.points[i].at == start + (s * 500 + 499) * hour;
    }
    EXPECT_TRUE(has_first && has_last) << "segment " << s;
  }
  EXPECT_DOUBLE_EQ(fitted(&h).measured, 4 * 499 * hour);
}

TEST(DriftHistory, ThinsEvenAHistoryOfLonePoints) {
  drift_history h = {};
  for (int i = 0; i < 300; i++) {
    const drift_point p = {start + i * hour, 0.0, i};
    ASSERT_TRUE(history_add(&h, &p));
  }
  EXPECT_EQ(h.count, drift_history_capacity);
  EXPECT_EQ(h.points[h.count - 1].segment, 299);
}

TEST(DriftHistory, ThinningGivesADroppedPointsUpTimeToTheNextOneKept) {
  // Hourly points, each up for a different share of its hour (some not knowing it): however
  // the history is thinned, the up time between its first and newest point stays the same.
  drift_history h = {};
  double up_total = 0;
  for (int i = 0; i < 700; i++) {
    const double up = i % 5 == 4 ? -1.0 : 600.0 * (i % 5);
    const drift_point p = {start + i * hour, 0.001 * i, 0, up};
    ASSERT_TRUE(history_add(&h, &p));
    if (i > 0) up_total += up < 0 ? hour : up;
  }
  ASSERT_EQ(h.points[0].at, start) << "the first point stays";
  double kept_total = 0;
  for (int i = 1; i < h.count; i++) {
    const double span = h.points[i].at - h.points[i - 1].at;
    const double up = h.points[i].up;
    ASSERT_LE(up, span) << i;
    kept_total += up < 0 ? span : up;
  }
  EXPECT_DOUBLE_EQ(kept_total, up_total);
  EXPECT_LT(h.count, 700);
}

// --- The fit -------------------------------------------------------------------------------

TEST(DriftFit, FindsASteadyDriftWithinItsUncertainty) {
  struct {
    double drift;  // s/day
    double days;
    int write_every;  // hours; 0: never written
  } cases[] = {
      {2.5, 2, 0}, {-5, 1, 0}, {26.5, 3, 0},
      {-30, 2, 0}, {30, 2, 2},  // a reboot and a write every 2 h: only the pooled drift is known
      {-30, 2, 1}, {0, 1, 0},  {2.5, 0.3, 0},
  };
  static double drift;
  for (const auto &c : cases) {
    drift = c.drift;
    life l([](double) { return drift; });
    l.hourly(c.days, always, c.write_every);
    const drift_estimate e = fitted(&l.history);
    ASSERT_TRUE(e.fitted) << c.drift;
    EXPECT_TRUE(e.usable) << c.drift;
    EXPECT_NEAR(e.drift, c.drift, 4 * e.sigma) << c.drift << " over " << c.days;
    EXPECT_LT(e.sigma, 0.05) << c.drift;
    EXPECT_GT(e.sigma, 0.0) << c.drift;
    EXPECT_EQ(e.trend, 0.0) << "no significant trend in a steady drift";
    EXPECT_EQ(e.segment, l.segment);
    // The newest segment's offset now, to a few read noises.
    EXPECT_NEAR(e.offset, l.clock.offset, 0.005) << c.drift;
  }
}

TEST(DriftFit, UsableOnceSixHoursAreMeasuredHoweverManySegments) {
  struct {
    const char *what;
    int segments;
    double span;  // of each segment, seconds
    bool usable;
  } cases[] = {
      {"5 h 59 min in one", 1, 5 * hour + 59 * 60, false},
      {"6 h in one", 1, 6 * hour, true},
      {"three of 2 h", 3, 2 * hour, true},
      {"three of 1 h 59 min", 3, hour + 59 * 60, false},
      {"twelve of 30 min", 12, 1800, true},
      {"one of 1 h", 1, hour, false},
  };
  for (const auto &c : cases) {
    drift_history h = {};
    double t = start;
    for (int s = 0; s < c.segments; s++) {
      for (int k = 0; k <= 3; k++) {
        const drift_point p = {t + c.span * k / 3, 2.5 * (c.span * k / 3) / day + 0.1 * s, s};
        ASSERT_TRUE(history_add(&h, &p));
      }
      t += c.span + 3 * hour;  // off (and unmeasured) between segments
    }
    const drift_estimate e = fitted(&h);
    EXPECT_TRUE(e.fitted) << c.what;
    EXPECT_EQ(e.usable, c.usable) << c.what;
    EXPECT_DOUBLE_EQ(e.measured, c.segments * c.span) << c.what;
  }
}

TEST(DriftFit, APointTenDaysOlderWeighsOneInE) {
  // Two segments of two points each, one hour long: ten days ago at 1 s/day, now at 3 s/day.
  // Each segment's slope counts by its weight (the product over the sum of its two weights).
  drift_history h = {};
  const double old_at = start, new_at = start + 10 * day;
  const drift_point points[] = {{old_at - hour, 0, 0},
                                {old_at, 1 * hour / day, 0},
                                {new_at - hour, 5, 1},
                                {new_at, 5 + 3 * hour / day, 1}};
  for (const drift_point &p : points) ASSERT_TRUE(history_add(&h, &p));
  const drift_fit_options no_trend = {
      forgetting_seconds, false, trend_rule::never, false, false, 0, 0};
  drift_estimate e;
  fit_drift_with(&h, &no_trend, &e);
  ASSERT_TRUE(e.fitted);
  const double tau = 10 * day;
  const double a = exp(-(10 * day + hour) / tau), b = exp(-10 * day / tau);
  const double c = exp(-hour / tau), d = 1;
  const double old_weight = a * b / (a + b), new_weight = c * d / (c + d);
  EXPECT_NEAR(e.drift, (old_weight * 1 + new_weight * 3) / (old_weight + new_weight), 1e-9);
  // Unweighted, both count the same.
  const drift_fit_options unweighted = {0, false, trend_rule::never, false, false, 0, 0};
  fit_drift_with(&h, &unweighted, &e);
  EXPECT_NEAR(e.drift, 2.0, 1e-9);
}

TEST(DriftFit, FollowsADriftThatMovesWithTheSeasons) {
  // 2.5 to 1.3 s/day over two months, the master one day in ten: after the visit on day 50
  // the drift is that of day 50, not the average of the two months.
  life l(halving);
  l.hourly(51, one_day_in_ten);
  const drift_estimate e = fitted(&l.history);
  ASSERT_TRUE(e.usable);
  EXPECT_NEAR(e.drift, halving(51), 0.1);
  EXPECT_LT(e.trend, 0);  // falling, and significantly so
  const drift_fit_options unweighted = {0, false, trend_rule::never, false, false, 0, 0};
  drift_estimate average;
  fit_drift_with(&l.history, &unweighted, &average);
  EXPECT_GT(fabs(average.drift - halving(51)), 0.4) << "the unweighted fit lags behind";
  // Reckoned over the nine days without the master, within a second.
  for (int h = 1; h <= 9 * 24; h++) {
    const double t = start + 51 * day + h * hour;
    l.clock.run_until(t);
    double true_time, sigma;
    ASSERT_TRUE(reckon_true_time(&e, t + l.clock.offset, -1.0, &true_time, &sigma));
    ASSERT_NEAR(true_time, t, 1.0) << "hour " << h;
  }
}

// A drift swinging by 0.6 s/day either way within 15 days.
double swinging(double d) { return 2.0 + 0.6 * sin(2 * M_PI * d / 15); }

TEST(DriftFit, ATrendIsKeptWhereItPredictsThePastAndDroppedWhereItWouldNotHave) {
  // Both histories show a significant trend. On the steady fall, the trend predicted each
  // visit of the master from the ones before; on the swing, a trend seen at one visit was gone
  // by the next, and carried ten days on it would miss by seconds.
  struct {
    const char *what;
    drift_model drift;
    double days;  // hourly points on the master's days up to then
    bool kept;
  } cases[] = {
      {"a drift halving over two months", halving, 51, true},
      {"a drift swinging within 15 days", swinging, 10 + 23.0 / 24, false},
  };
  const drift_fit_options when_significant = {
      forgetting_seconds,  false, trend_rule::when_significant, false, false, trend_horizon_days,
      drift_wander_per_day};
  for (const auto &c : cases) {
    life l(c.drift);
    l.hourly(c.days, one_day_in_ten);
    drift_estimate significant;
    fit_drift_with(&l.history, &when_significant, &significant);
    ASSERT_NE(significant.trend, 0.0) << c.what << ": a significant trend to judge";
    const drift_estimate e = fitted(&l.history);
    ASSERT_TRUE(e.usable) << c.what;
    EXPECT_EQ(e.trend != 0, c.kept) << c.what;
    // Nine days on, the choice made predicts no worse than the trend taken on significance.
    const double later = e.reference + 9 * day;
    l.clock.run_until(later);
    double chosen, by_significance, sigma;
    ASSERT_TRUE(predict_offset(&e, later, -1.0, &chosen, &sigma));
    ASSERT_TRUE(predict_offset(&significant, later, -1.0, &by_significance, &sigma));
    EXPECT_LE(fabs(chosen - l.clock.offset), fabs(by_significance - l.clock.offset) + 1e-9)
        << c.what;
  }
}

TEST(DriftFit, ATrendIsKeptBeyondTwiceItsSigma) {
  // Hourly for two days on a parabola: the residuals are nil, the scatter is the read noise,
  // so the trend's sigma depends only on the times; the trend is then set to a multiple of it.
  auto parabola = [](double c) {
    drift_history h = {};
    for (int i = 0; i <= 48; i++) {
      const double u = (i - 48) * hour / day;
      const drift_point p = {start + i * hour, 2.5 * u + c * u * u / 2, 0};
      EXPECT_TRUE(history_add(&h, &p));
    }
    return h;
  };
  const drift_fit_options always_trend = {
      forgetting_seconds,  false, trend_rule::always, false, false, trend_horizon_days,
      drift_wander_per_day};
  drift_history h = parabola(0);
  drift_estimate e;
  fit_drift_with(&h, &always_trend, &e);
  const double trend_sigma = sqrt(e.covariance[3][3]);
  ASSERT_GT(trend_sigma, 0);
  struct {
    double sigmas;
    bool kept;
  } cases[] = {{0.5, false}, {1.5, false}, {1.9, false}, {2.1, true}, {2.5, true}, {10, true}};
  for (const auto &c : cases) {
    h = parabola(c.sigmas * trend_sigma);
    e = fitted(&h);
    ASSERT_TRUE(e.usable);
    EXPECT_NEAR(e.trend, c.kept ? c.sigmas * trend_sigma : 0, 1e-6 * trend_sigma) << c.sigmas;
  }
}

TEST(DriftFit, NoTrendFromOneDaysMeasurements) {
  // Hourly over one day, the offset bending as a day's warming bends it, far beyond the trend's
  // sigma: the next day repeats the bend, so no trend is carried on; over two days it is one.
  auto bent = [](int hours) {
    drift_history h = {};
    for (int i = 0; i <= hours; i++) {
      const double u = (i - hours) * hour / day;
      const drift_point p = {start + i * hour, 2.5 * u + 0.4 * u * u / 2, 0};
      EXPECT_TRUE(history_add(&h, &p));
    }
    return h;
  };
  struct {
    int hours;
    bool kept;
  } cases[] = {{24, false}, {36, false}, {48, true}};
  for (const auto &c : cases) {
    const drift_history h = bent(c.hours);
    const drift_estimate e = fitted(&h);
    ASSERT_TRUE(e.usable) << c.hours;
    EXPECT_EQ(e.trend != 0, c.kept) << c.hours << " hours";
    if (!c.kept) {
      // The line through the bend: the drift of the span's middle.
      EXPECT_NEAR(e.drift, 2.5 - 0.4 * c.hours / 2 / 24, 0.01) << c.hours << " hours";
    }
  }
}

TEST(DriftFit, ALateReadDoesNotMoveTheDrift) {
  life l(steady_plus_2_5);
  l.hourly(2, always);
  const drift_estimate clean = fitted(&l.history);
  l.history.points[30].offset += 0.02;  // read 20 ms late
  const drift_estimate late = fitted(&l.history);
  ASSERT_TRUE(late.usable);
  EXPECT_NEAR(late.drift, clean.drift, 0.0005);
  EXPECT_NEAR(late.scatter, clean.scatter, 0.0005);
}

TEST(DriftFit, UpToThreeLateReadsAreSetAsideNotMore) {
  // Two days hourly at 1 ms noise, then reads held up by 20 to 40 ms: up to three are set aside
  // (the fit is that of the clean history), a fourth late read stays in and widens the scatter.
  life l(steady_plus_2_5);
  l.hourly(2, always);
  const drift_estimate clean = fitted(&l.history);
  ASSERT_TRUE(clean.usable);
  const int late_points[] = {6, 17, 29, 40};
  const double late_by[] = {0.040, 0.035, 0.030, 0.025};
  struct {
    int late;
    bool as_clean;
  } cases[] = {{1, true}, {2, true}, {3, true}, {4, false}};
  for (const auto &c : cases) {
    drift_history h = l.history;
    for (int k = 0; k < c.late; k++) h.points[late_points[k]].offset += late_by[k];
    const drift_estimate e = fitted(&h);
    ASSERT_TRUE(e.usable) << c.late;
    if (c.as_clean) {
      EXPECT_NEAR(e.scatter, clean.scatter, 0.0002) << c.late << " late reads";
      EXPECT_NEAR(e.drift, clean.drift, 0.0005) << c.late << " late reads";
    } else {
      EXPECT_GT(e.scatter, clean.scatter + 0.001) << c.late << " late reads: one stays in";
    }
  }
}

TEST(DriftFit, ScatterNeverBelowTheReadNoise) {
  drift_history h = {};
  for (int i = 0; i < 8; i++) {
    const drift_point p = {start + i * hour, 2.5 * i * hour / day, 0};
    ASSERT_TRUE(history_add(&h, &p));
  }
  const drift_estimate e = fitted(&h);
  ASSERT_TRUE(e.usable);
  EXPECT_DOUBLE_EQ(e.scatter, 0.002);
  EXPECT_NEAR(e.drift, 2.5, 1e-9);
}

TEST(DriftFit, DriftsNoQuartzHasAreNotUsed) {
  struct {
    double drift;
    bool usable;
  } cases[] = {{90, true}, {-99, true}, {101, false}, {-150, false}, {5000, false}};
  for (const auto &c : cases) {
    drift_history h = {};
    for (int i = 0; i <= 6; i++) {
      const drift_point p = {start + i * hour, c.drift * i * hour / day, 0};
      ASSERT_TRUE(history_add(&h, &p));
    }
    const drift_estimate e = fitted(&h);
    EXPECT_TRUE(e.fitted) << c.drift;
    EXPECT_EQ(e.usable, c.usable) << c.drift;
  }
}

TEST(DriftFit, DegenerateHistoriesGiveNoCourse) {
  struct {
    const char *what;
    drift_point points[4];
    int count;
  } cases[] = {
      {"empty", {}, 0},
      {"one point", {{start, 1, 0}}, 1},
      {"lone points, one per segment",
       {{start, 1, 0}, {start + day, 2, 1}, {start + 2 * day, 3, 2}},
       3},
  };
  for (const auto &c : cases) {
    drift_history h = {};
    for (int i = 0; i < c.count; i++) ASSERT_TRUE(history_add(&h, &c.points[i]));
    const drift_estimate e = fitted(&h);
    EXPECT_FALSE(e.fitted) << c.what;
    EXPECT_FALSE(e.usable) << c.what;
    double value, sigma;
    EXPECT_FALSE(predict_offset(&e, start, -1.0, &value, &sigma)) << c.what;
    EXPECT_FALSE(reckon_true_time(&e, start, -1.0, &value, &sigma)) << c.what;
    const drift_point p = {start + 3 * day, 100, h.count ? history_newest_segment(&h) : 0};
    EXPECT_FALSE(is_foreign_write(&e, &p)) << c.what << ": no course, nothing to be off";
    EXPECT_TRUE(master_agrees(&e, start + 10, start, -1.0)) << c.what;
  }
}

TEST(DriftFit, AHugeGapGivesFiniteFiguresOrNone) {
  // 30 years between two segments: the old one's weight is gone, the new one alone counts.
  drift_history h = {};
  const drift_point points[] = {{start - 30 * 365 * day, 0, 0},
                                {start - 30 * 365 * day + 6 * hour, 6 * hour / day, 0},
                                {start, 9, 1},
                                {start + 7 * hour, 9 + 2 * 7 * hour / day, 1}};
  for (const drift_point &p : points) ASSERT_TRUE(history_add(&h, &p));
  const drift_estimate e = fitted(&h);
  ASSERT_TRUE(e.fitted);
  EXPECT_NEAR(e.drift, 2.0, 1e-6);
  EXPECT_TRUE(isfinite(e.sigma));
  double offset, sigma;
  ASSERT_TRUE(predict_offset(&e, start + 7 * hour + day, -1.0, &offset, &sigma));
  EXPECT_NEAR(offset, 9 + 2 * (7 * hour + day) / day, 1e-6);
  EXPECT_DOUBLE_EQ(e.measured, 7 * hour) << "the forgotten segment measures nothing";

  // A forgotten six hours do not make one new hour usable.
  drift_history short_new = {};
  const drift_point again[] = {points[0], points[1], {start, 9, 1}, {start + hour, 9.1, 1}};
  for (const drift_point &p : again) ASSERT_TRUE(history_add(&short_new, &p));
  const drift_estimate one_hour = fitted(&short_new);
  EXPECT_TRUE(one_hour.fitted);
  EXPECT_FALSE(one_hour.usable);
}

// --- Prediction and reckoning --------------------------------------------------------------

TEST(DriftPrediction, UncertaintyGrowsWithTheTimeSinceTheNewestPoint) {
  life l(steady_plus_2_5);
  l.hourly(2, always);
  const drift_estimate e = fitted(&l.history);
  ASSERT_TRUE(e.usable);
  // The drift's wander of 0.03 (s/day)^2 a day: sqrt(0.03 x days^3 / 3) seconds.
  struct {
    double after;  // seconds after the newest point
    double low, high;
  } cases[] = {
      {0, 0.001, 0.004},    {hour, 0.001, 0.005}, {day, 0.09, 0.11},
      {10 * day, 3.0, 3.3}, {30 * day, 16, 17},
  };
  double previous = 0;
  for (const auto &c : cases) {
    double offset, sigma;
    ASSERT_TRUE(predict_offset(&e, e.reference + c.after, -1.0, &offset, &sigma));
    EXPECT_GT(sigma, c.low) << c.after;
    EXPECT_LT(sigma, c.high) << c.after;
    EXPECT_GE(sigma, previous);
    previous = sigma;
    EXPECT_NEAR(offset, e.offset + e.drift * c.after / day, 1e-9);
  }
}

// A drift that swings faster than the master's visits: the line through the last visits cannot
// follow it, and its residuals say nothing of how far it goes wrong over the days to the next
// visit. The history's own past predictions do (each visit's first point missed by about a
// second): over the days after a visit the truth lies within twice the sigma stated for it.
TEST(DriftPrediction, ASwingFasterThanTheVisitsIsStatedAsFarOffAsThePastPredictionsMissed) {
  for (int visit = 20; visit <= 50; visit += 10) {
    life l([](double d) { return 2.0 + 0.6 * sin(2 * M_PI * d / 15); });
    l.hourly(visit + 1, one_day_in_ten);
    const drift_estimate e = fitted(&l.history);
    ASSERT_TRUE(e.usable) << visit;
    for (int days = 1; days <= 9; days += 2) {
      const drift_point truth = l.measure(e.reference + days * day, 0);
      double offset, sigma;
      ASSERT_TRUE(predict_offset(&e, truth.at, -1.0, &offset, &sigma));
      EXPECT_LE(fabs(truth.offset - offset), 2 * sigma)
          << days << " days after the visit of day " << visit << ": sigma " << sigma;
    }
  }
}

TEST(DriftPrediction, ReckoningUndoesTheDrift) {
  life l([](double) { return -30.0; });
  l.hourly(2, always);
  const drift_estimate e = fitted(&l.history);
  for (double after : {0.0, hour, day, 30 * day, 60 * day}) {
    const double t = e.reference + after;
    l.clock.run_until(t);
    double true_time, sigma;
    ASSERT_TRUE(reckon_true_time(&e, t + l.clock.offset, -1.0, &true_time, &sigma));
    EXPECT_NEAR(true_time, t, 0.005 + 0.0005 * after / day) << after;
    EXPECT_GT(sigma, 0);
  }
  double value, sigma;
  EXPECT_FALSE(reckon_true_time(&e, NAN, -1.0, &value, &sigma));
  EXPECT_FALSE(predict_offset(&e, INFINITY, -1.0, &value, &sigma));
}

TEST(DriftPrediction, ATrendGoesOnForTenDaysAtMostThenTheDriftStays) {
  // Unweighted over 60 days the measurements reach back 30 days on average: the trend's own
  // horizon, ten days, is what limits it.
  life l(halving);
  l.hourly(60, one_day_in_ten);
  const drift_fit_options unweighted_trend = {
      0, false, trend_rule::always, false, false, trend_horizon_days, drift_wander_per_day};
  drift_estimate e;
  fit_drift_with(&l.history, &unweighted_trend, &e);
  ASSERT_TRUE(e.fitted);
  EXPECT_DOUBLE_EQ(e.trend_horizon, 10.0);
  ASSERT_LT(e.trend, 0);
  double at10, at20, at30, sigma;
  ASSERT_TRUE(predict_offset(&e, e.reference + 10 * day, -1.0, &at10, &sigma));
  ASSERT_TRUE(predict_offset(&e, e.reference + 20 * day, -1.0, &at20, &sigma));
  ASSERT_TRUE(predict_offset(&e, e.reference + 30 * day, -1.0, &at30, &sigma));
  EXPECT_NEAR(at10, e.offset + e.drift * 10 + e.trend * 50, 1e-9);
  EXPECT_NEAR(at30 - at20, (e.drift + 10 * e.trend) * 10, 1e-9) << "the drift of day 10 stays";
}

// --- Up and off ----------------------------------------------------------------------------

// A device up from 07:00 to 17:00 (or all day), the drifter gaining `on_rate` while it is up
// and `off_rate` while it is off, measured hourly while it is up; each point says how long the
// device was up since the one before (or nothing, when `up_known` is false).
struct on_off_setting {
  double on_rate, off_rate;
  bool always_up;
  bool up_known;
  bool mornings_only;  // one point at each boot, none through the day
};
struct on_off_device : on_off_setting {
  explicit on_off_device(on_off_setting s) : on_off_setting(s) {}
  on_off_device(double on, double off) : on_off_setting{on, off, false, true, false} {}
  drift_history history = {};
  double offset = 0, at = start, up_since = 0;
  noise n;
  bool up_at(double t) const {
    const double h = fmod((t - start) / hour, 24);
    return always_up || (h >= 7 && h < 17);
  }
  void run_until(double t) {
    for (; at < t; at += 60) {
      const double dt = t - at < 60 ? t - at : 60;
      const bool up = up_at(at + dt / 2);
      offset += (up ? on_rate : off_rate) * dt / day;
      up_since += up ? dt : 0;
    }
    at = t;
  }
  drift_point measure(double t) {
    run_until(t);
    return {t, offset + 0.001 * n.normal(), 0, up_known ? up_since : -1.0};
  }
  void live(double days) {
    for (int h = 1; h <= static_cast<int>(days * 24); h++) {
      const double t = start + h * hour;
      const bool morning = fmod(h, 24) == 7;
      if (!up_at(t) || (mornings_only && !morning)) continue;
      const drift_point p = measure(t);
      ASSERT_TRUE(history_add(&history, &p));
      up_since = 0;
    }
  }
};

TEST(DriftOnOff, TwoRatesWhereTheHistoryTellsThemApartOneWhereItCannot) {
  struct {
    const char *what;
    on_off_setting setting;
    bool apart;
    double drift_on, drift_off;  // expected; one rate: both the mix
  } cases[] = {
      {"up by day at +4, off by night at +1", {4, 1, false, true, false}, true, 4, 1},
      {"up by day at +2, off by night at -1", {2, -1, false, true, false}, true, 2, -1},
      {"the same rate up and off", {2.5, 2.5, false, true, false}, false, 2.5, 2.5},
      {"the up time not known", {4, 1, false, false, false}, false, 2.25, 2.25},
      {"always up", {4, 1, true, true, false}, false, 4, 4},
      // The same share up in every interval: only the mix shows, (10 x 4 + 14 x 1) / 24.
      {"measured at each morning only", {4, 1, false, true, true}, false, 2.25, 2.25},
  };
  for (const auto &c : cases) {
    on_off_device device(c.setting);
    device.live(c.setting.mornings_only ? 8 : 3);
    const drift_estimate e = fitted(&device.history);
    ASSERT_TRUE(e.usable) << c.what;
    EXPECT_EQ(e.rates_told_apart, c.apart) << c.what;
    EXPECT_NEAR(e.drift_on, c.drift_on, 0.06) << c.what;
    EXPECT_NEAR(e.drift_off, c.drift_off, 0.06) << c.what;
    if (!c.apart) {
      EXPECT_EQ(e.drift_on, e.drift_off) << c.what;
    }
    // The one drift shown is the usual mix of the two.
    EXPECT_NEAR(e.drift, e.on_fraction * e.drift_on + (1 - e.on_fraction) * e.drift_off, 1e-9)
        << c.what;
  }
}

TEST(DriftOnOff, ANightIsReckonedAtTheOffRate) {
  on_off_device device(4, 1);
  device.live(3);  // the newest point at 16:00 on day 2
  const drift_estimate e = fitted(&device.history);
  ASSERT_TRUE(e.rates_told_apart);
  const double morning = start + 3 * day + 7 * hour;
  device.run_until(morning);
  const double up = device.up_since;  // 16:00 to 17:00
  ASSERT_DOUBLE_EQ(up, hour);
  double offset, sigma;
  ASSERT_TRUE(predict_offset(&e, morning, up, &offset, &sigma));
  EXPECT_NEAR(offset, device.offset, 0.03);
  double true_time;
  ASSERT_TRUE(reckon_true_time(&e, morning + device.offset, up, &true_time, &sigma));
  EXPECT_NEAR(true_time, morning, 0.03);
  EXPECT_TRUE(master_agrees(&e, morning + device.offset, morning, up));
  // Reckoned as up all night, the drifter would be taken for 1.75 s ahead of where it is.
  ASSERT_TRUE(predict_offset(&e, morning, -1.0, &offset, &sigma));
  EXPECT_NEAR(offset - device.offset, (4 - 1) * 14.0 / 24, 0.03);
}

TEST(DriftOnOff, AColdNightIsNoForeignWrite) {
  struct {
    const char *what;
    double days;   // of history before the morning's point (the last at 16:00)
    double write;  // what something else moved the drifter by overnight
    bool foreign;
  } cases[] = {
      {"the first night the history sees", 17.0 / 24, 0, false},
      {"the first night, and a write 5 s back", 17.0 / 24, -5, true},
      {"the third night", 2 + 17.0 / 24, 0, false},
      {"the third night, and a write 1 s back", 2 + 17.0 / 24, -1, true},
      {"the third night, and a write 1 s ahead", 2 + 17.0 / 24, 1, true},
  };
  for (const auto &c : cases) {
    on_off_device device(4, 1);
    device.live(c.days);
    const drift_estimate e = fitted(&device.history);
    ASSERT_TRUE(e.fitted) << c.what;
    const double morning = start + (static_cast<int>(c.days) + 1) * day + 7 * hour;
    device.run_until(morning);
    device.offset += c.write;
    const drift_point p = device.measure(morning);
    double residual, allowed;
    ASSERT_TRUE(course_deviation(&e, &p, &residual, &allowed)) << c.what;
    EXPECT_EQ(is_foreign_write(&e, &p), c.foreign)
        << c.what << ": " << residual << " s off, " << allowed << " s allowed";
  }
}

// --- The course: foreign writes and faulty masters -------------------------------------------

// A steady drifter measured hourly for two days; then, `gap` later, a point `jump` off its course.
TEST(DriftCourse, APointIsForeignBeyondFourSigmasAndAQuarterSecond) {
  life l(steady_plus_2_5);
  l.hourly(2, always);
  const drift_estimate e = fitted(&l.history);
  ASSERT_TRUE(e.usable);
  struct {
    double gap;
    double jump;
    bool foreign;
  } cases[] = {
      {hour, 0.0, false},      {hour, 0.2, false},       {hour, -0.24, false},
      {hour, 0.28, true},      {hour, -0.5, true},       {hour, 1.0, true},
      {day, 0.55, false},      {day, -0.8, true},        {day, 2.5, true},
      {10 * day, 11.5, false}, {10 * day, -11.5, false}, {10 * day, 14.5, true},
      {10 * day, -25, true},
  };
  for (const auto &c : cases) {
    double expected, sigma;
    const double t = e.reference + c.gap;
    ASSERT_TRUE(predict_offset(&e, t, -1.0, &expected, &sigma));
    const drift_point p = {t, expected + c.jump, e.segment};
    EXPECT_EQ(is_foreign_write(&e, &p), c.foreign) << "gap " << c.gap << " jump " << c.jump;
    double residual, allowed;
    ASSERT_TRUE(course_deviation(&e, &p, &residual, &allowed));
    EXPECT_NEAR(residual, c.jump, 1e-9);
    // A point of the next segment (the keeper wrote the drifter) is no foreign write.
    const drift_point next = {t, expected + c.jump, e.segment + 1};
    EXPECT_FALSE(is_foreign_write(&e, &next));
  }
}

TEST(DriftCourse, WritesByOthersAreForeign) {
  // The drifter gains 2.5 s/day; the keeper wrote it last on day 0.
  life l(steady_plus_2_5);
  l.hourly(2, always);
  const drift_estimate e = fitted(&l.history);
  struct {
    const char *what;
    double gap;
    double offset_after;  // what the write left the drifter at
  } cases[] = {
      {"hwclock --systohc at shutdown, a day later", day, 0.001},
      {"hwclock --systohc from a clock a second off", day, 1.0},
      {"the 11-minute mode (half a second), an hour later", hour, 0.5 + 0.004},
      {"the 11-minute mode during ten days away", 10 * day, 0.5},
      {"a write a whole second back", hour, 5.208 - 1},
  };
  for (const auto &c : cases) {
    const drift_point p = {e.reference + c.gap, c.offset_after, e.segment};
    EXPECT_TRUE(is_foreign_write(&e, &p)) << c.what;
  }
}

TEST(DriftCourse, ADriftThatFollowsTheTemperatureStaysOnItsCourse) {
  struct {
    const char *what;
    drift_model drift;
    presence master_on;
    double days;
  } cases[] = {
      {"indoors, day and night, master always", tuning_fork_indoor, always, 20},
      {"a season outdoors, master always", tuning_fork_season, always, 40},
      {"a season outdoors, master one day in ten", tuning_fork_season, one_day_in_ten, 60},
      {"drift halving in two months, master one day in ten", halving, one_day_in_ten, 60},
  };
  for (const auto &c : cases) {
    life l(c.drift);
    int foreign = 0, checked = 0;
    for (int h = 1; h <= static_cast<int>(c.days * 24); h++) {
      if (!c.master_on((h - 0.5) / 24)) continue;
      const drift_point p = l.measure(start + h * hour);
      const drift_estimate e = fitted(&l.history);
      if (e.usable) {
        checked++;
        foreign += is_foreign_write(&e, &p);
      }
      ASSERT_TRUE(history_add(&l.history, &p));
    }
    EXPECT_GT(checked, 100) << c.what;
    EXPECT_EQ(foreign, 0) << c.what;
  }
}

TEST(DriftCourse, AMasterIsBelievedOnlyWhereTheDrifterAgrees) {
  life l(steady_plus_2_5);
  l.hourly(2, always);
  const drift_estimate e = fitted(&l.history);
  const double t = e.reference + day;  // true time a day later
  l.clock.run_until(t);
  const double drifter = t + l.clock.offset;
  struct {
    const char *what;
    double master;
    bool agrees;
  } cases[] = {
      {"right", t, true},
      {"0.2 s off", t + 0.2, true},
      {"a second off", t - 1, false},
      {"a dead coin cell: 2000-01-01", 946684800, false},
      {"a day of 0: 15 days back", t - 15 * day, false},
      {"a year ahead", t + 365 * day, false},
      {"no time at all", NAN, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(master_agrees(&e, drifter, c.master, -1.0), c.agrees) << c.what;
}

}  // namespace
