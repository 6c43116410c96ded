// The keeper's own conversions between whole seconds and doubles (it keeps
// clear of libgcc's 64-bit ones): exact both ways, toward zero, beyond 32 bits
// and on either side of zero.
#include "seconds.h"

#include <gtest/gtest.h>

namespace {

struct whole_case {
  double seconds;
  long long whole;
};

TEST(Seconds, WholeSecondsAreCutTowardZeroExactly) {
  const whole_case cases[] = {
      {0.0, 0},
      {0.999999, 0},
      {-0.999999, 0},
      {1.5, 1},
      {-1.5, -1},
      {1700000000.25, 1700000000},
      {-1700000000.25, -1700000000},
      {4294967295.75, 4294967295LL},  // just below 2^32
      {4294967296.0, 4294967296LL},
      {4294967296.5, 4294967296LL},
      {-4294967296.5, -4294967296LL},
      {253402300799.5, 253402300799LL},          // 9999-12-31 23:59:59
      {9007199254740991.0, 9007199254740991LL},  // 2^53 - 1
  };
  for (const whole_case &c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(whole_seconds(c.seconds), c.whole);
    EXPECT_EQ(whole_seconds(c.seconds), static_cast<long long>(c.seconds));
  }
}

TEST(Seconds, WholeSecondsComeBackAsTheSameDouble) {
  for (long long s : {0LL, 1LL, -1LL, 1700000000LL, 4294967295LL, 4294967296LL, -4294967297LL,
                      253402300799LL, (1LL << 53) - 1}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(seconds_as_double(s), static_cast<double>(s));
    EXPECT_EQ(whole_seconds(seconds_as_double(s)), s);
  }
}

}  // namespace
