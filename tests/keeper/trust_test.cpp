// No clock believed blindly: the master's readings that are refused, and
// the ones that are not.
#include "trust.h"

#include <gtest/gtest.h>

#include "estimate.h"

namespace {

rtc_time at(epoch_seconds t) {
  rtc_time r;
  epoch_to_rtc_time(t, &r);
  return r;
}

struct fields_case {
  const char *name;
  int sec, min, hour, mday, mon, year;
  bool possible;
};

TEST(Trust, FieldsThatAreNoTime) {
  const fields_case cases[] = {
      {"an ordinary time", 59, 59, 23, 31, 11, 123, true},
      {"29 February of a leap year", 0, 0, 0, 29, 1, 124, true},
      {"1970-01-01", 0, 0, 0, 1, 0, 70, true},
      {"day 0", 0, 0, 12, 0, 10, 123, false},
      {"day 32", 0, 0, 12, 32, 0, 123, false},
      {"31 April", 0, 0, 12, 31, 3, 123, false},
      {"29 February of 2023", 0, 0, 0, 29, 1, 123, false},
      {"29 February of 2100", 0, 0, 0, 29, 1, 200, false},
      {"month 12", 0, 0, 0, 1, 12, 123, false},
      {"month -1", 0, 0, 0, 1, -1, 123, false},
      {"hour 24", 0, 0, 24, 1, 0, 123, false},
      {"minute 60", 0, 60, 0, 1, 0, 123, false},
      {"second 60", 60, 0, 0, 1, 0, 123, false},
      {"year 1969", 0, 0, 0, 31, 11, 69, false},
      {"year 10000", 0, 0, 0, 1, 0, 8100, false},
  };
  for (const fields_case &c : cases) {
    rtc_time r = {};
    r.tm_sec = c.sec;
    r.tm_min = c.min;
    r.tm_hour = c.hour;
    r.tm_mday = c.mday;
    r.tm_mon = c.mon;
    r.tm_year = c.year;
    EXPECT_EQ(rtc_fields_possible(&r), c.possible) << c.name;
  }
}

// A drifter gaining 2.5 s a day, measured every hour for a day: a course.
drift_history measured_day(double start = 1700000000.0) {
  drift_history h = {};
  for (int i = 0; i <= 24; ++i) {
    drift_point p = {start + 3600.0 * i, 0.3 + 2.5 * i / 24.0, 0};
    history_add(&h, &p);
  }
  return h;
}

struct master_case {
  const char *name;
  double master_delay;   // seconds after the newest measurement
  double master_shift;   // how far the master shows off true time
  double drifter_shift;  // how far something moved the drifter off its course
  int verdict;
};

TEST(Trust, TheMasterAgainstWhatIsKnown) {
  drift_history h = measured_day();
  drift_estimate e;
  fit_drift(&h, &e);
  ASSERT_TRUE(e.usable);
  const double newest = h.points[h.count - 1].at;
  const master_case cases[] = {
      {"on course an hour on", 3600, 0, 0, master_trusted},
      {"on course ten days on", 10 * 86400, 0, 0, master_trusted},
      {"its cell died: 2000-01-01", 0, 946684800.0 - newest - 3600, 0, master_too_early},
      {"set back a day", 3600, -86400, 0, master_before_measurement},
      {"two hours behind", 3 * 86400, -7200, 0, master_contradicts_drifter},
      {"a day ahead", 3600, 86400, 0, master_contradicts_drifter},
      // Closer than an hour the drifter is the one taken to have been set.
      {"a minute behind", 3600, -60, 0, master_trusted},
      {"ten seconds ahead", 3600, 10, 0, master_trusted},
      // The drifter was written from a right system clock (hwclock --systohc):
      // it shows about the master's time, off its own course.
      {"the drifter was written", 3600, 0, -(0.3 + 2.5 + 2.5 / 24), master_trusted},
      // Within the course's uncertainty.
      {"a few milliseconds off", 3600, 0.005, 0, master_trusted},
  };
  for (const master_case &c : cases) {
    double true_time = newest + c.master_delay;
    epoch_seconds master = static_cast<epoch_seconds>(true_time + c.master_shift);
    double expected = 0, sigma = 0;
    predict_offset(&e, true_time, -1.0, &expected, &sigma);
    double drifter_time = true_time + expected + c.drifter_shift;
    rtc_time reading = at(master);
    master_evidence evidence = {
        &reading, master, true, true, drifter_time - static_cast<double>(master), drifter_time};
    EXPECT_EQ(judge_master(&evidence, &h, &e), c.verdict) << c.name;
  }
}

TEST(Trust, WithoutACourseOnlyTheReadingItselfCounts) {
  drift_history empty = {};
  drift_estimate e;
  fit_drift(&empty, &e);
  rtc_time day0 = at(1700000000);
  day0.tm_mday = 0;
  master_evidence bad = {&day0, 1700000000, false, false, 0, 0};
  EXPECT_EQ(judge_master(&bad, &empty, &e), master_impossible);
  rtc_time early = at(earliest_believable_time - 1);
  master_evidence too_early = {&early, earliest_believable_time - 1, false, false, 0, 0};
  EXPECT_EQ(judge_master(&too_early, &empty, &e), master_too_early);
  rtc_time first = at(earliest_believable_time);
  master_evidence ok = {&first, earliest_believable_time, true, false, 1e6, 0};
  EXPECT_EQ(judge_master(&ok, &empty, &e), master_trusted) << "nothing to contradict it";
  // A drifter that something else wrote contradicts nothing either.
  drift_history h = measured_day();
  fit_drift(&h, &e);
  rtc_time later = at(1700000000 + 2 * 86400);
  master_evidence unknown = {&later, 1700000000 + 2 * 86400, true, false, 500.0, 0};
  EXPECT_EQ(judge_master(&unknown, &h, &e), master_trusted);
}

TEST(Trust, ADrifterBeforeItsLastMeasurement) {
  drift_history h = measured_day();
  const drift_point &n = h.points[h.count - 1];
  EXPECT_FALSE(drifter_before_last_measurement(&h, n.at + n.offset));
  EXPECT_FALSE(drifter_before_last_measurement(&h, n.at + n.offset - 0.9));
  EXPECT_TRUE(drifter_before_last_measurement(&h, n.at + n.offset - 1.1));
  EXPECT_TRUE(drifter_before_last_measurement(&h, 946684800.0));
  drift_history empty = {};
  EXPECT_FALSE(drifter_before_last_measurement(&empty, 0.0));
}

TEST(Trust, PinnedBounds) {
  EXPECT_EQ(earliest_believable_time, 1577836800);  // 2020-01-01 00:00:00 UTC
  EXPECT_EQ(master_contradiction_seconds, 3600.0);
}

}  // namespace
