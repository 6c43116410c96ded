// No clock believed blindly: the master's readings that are refused, and
// the ones that are not.
#include "trust.h"

#include <gtest/gtest.h>

namespace {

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

struct bounds_case {
  const char *name;
  double certain_at;
  double time;
  bound_verdict verdict;
};

// 2023-11-14 00:00:00 UTC, as a build's time.
constexpr double built = 1699920000.0;

TEST(Trust, NoClockIsBelievedOutsideTheBounds) {
  const double year = 365.25 * 86400;
  const bounds_case cases[] = {
      {"at the build", 0, built, bound_verdict::within},
      {"a second before the build", 0, built - 1, bound_verdict::before_build},
      {"a cell that died: 2000-01-01", 0, 946684800.0, bound_verdict::before_build},
      {"2020-01-02 at first contact", 0, 1577923200.0, bound_verdict::before_build},
      {"nine years on", 0, built + 9 * year, bound_verdict::within},
      {"2041", 0, 2240611200.0, bound_verdict::beyond_span},
      {"2099-06-05", 0, 4084387200.0, bound_verdict::beyond_span},
      {"2106", 0, 4294967295.0, bound_verdict::beyond_span},
      {"before the certain moment", built + 86400, built + 3600, bound_verdict::before_certain},
      {"at the certain moment", built + 86400, built + 86400, bound_verdict::within},
      // A device that lives long carries the bound along with what it knew.
      {"twelve years on, known at eleven", built + 11 * year, built + 12 * year,
       bound_verdict::within},
      {"a certain moment older than the build", built - year, built - 10,
       bound_verdict::before_build},
  };
  for (const bounds_case &c : cases) {
    time_bounds b = bounds_for(built, c.certain_at);
    EXPECT_EQ(judge_bounds(&b, built, c.time), c.verdict) << c.name;
  }
}

struct agreement_case {
  const char *name;
  time_claim a, b;
  bool agree;
};

TEST(Trust, ClaimsAgreeWithinTheirUncertainties) {
  const agreement_case cases[] = {
      {"the same time", {true, 100, 0.002}, {true, 100, 0.002}, true},
      {"within the floor", {true, 100, 0.002}, {true, 100.25, 0.002}, true},
      {"past the floor of two sharp claims", {true, 100, 0.002}, {true, 100.3, 0.002}, false},
      {"an uncertain claim reaches further", {true, 100, 0.002}, {true, 103, 1.0}, true},
      {"but not beyond four sigmas", {true, 100, 0.002}, {true, 105, 1.0}, false},
      {"the sign does not matter", {true, 100, 0.002}, {true, 95, 1.0}, false},
      {"an unknown claim agrees with nothing", {false, 100, 0.002}, {true, 100, 0.002}, false},
  };
  for (const agreement_case &c : cases) {
    EXPECT_EQ(claims_agree(&c.a, &c.b), c.agree) << c.name;
    EXPECT_EQ(claims_agree(&c.b, &c.a), c.agree) << c.name;
  }
}

}  // namespace
