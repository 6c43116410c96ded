// The clock layer (clockdrift/rtc_clock.cpp) in-process: its conversions, the
// sleep's timeout, the tick window and the printed form.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "rtc_clock.h"

namespace {

// Takes the year as people write it but the month counted from 0, so (2023, 10, 14) is 14
// November. The weekday and day of the year are stored as given, not worked out from the date,
// which lets a test build a record that contradicts itself. tm_isdst stays 0.
rtc_time make_record(int year, int mon, int mday, int hour, int min, int sec, int wday = 0,
                     int yday = 0) {
  rtc_time t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  t.tm_wday = wday;
  t.tm_yday = yday;
  return t;
}

bool same_record(const rtc_time &a, const rtc_time &b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour &&
         a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
         a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst;
}

std::string printed(const rtc_time &t) {
  testing::internal::CaptureStdout();
  print_rtc_time(&t);
  // Moves text still in stdio's buffer to the captured descriptor before the capture ends.
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Runs the body with the process's local time zone set to `zone`.
class in_time_zone {
 public:
  explicit in_time_zone(const char *zone) {
    const char *old = getenv("TZ");
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Also runs when a failed ASSERT leaves the test early, so a changed zone does not leak into
  // later tests.
  ~in_time_zone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Tells an unset TZ from an empty one, since the two are restored differently.
  bool had_ = false;
  std::string old_;
};

struct timeout_case {
  double seconds;
  long sec, usec;
};

// GoogleTest calls this to show the parameter in its messages instead of dumping its bytes.
void PrintTo(const timeout_case &c, std::ostream *os) { *os << c.seconds; }

class SleepTimeout : public testing::TestWithParam<timeout_case> {};

TEST_P(SleepTimeout, TruncatesWholeSecondsAndMicrosecondsTowardZero) {
  timeval t = sleep_timeout(GetParam().seconds);
  EXPECT_EQ(t.tv_sec, GetParam().sec);
  EXPECT_EQ(t.tv_usec, GetParam().usec);
}

// The last two rows tell truncation from rounding up and from loss of the fraction: 2.0000004 s
// leaves 0.4 microseconds, which becomes 0, and 0.0000019 s is 1.9 microseconds, which becomes 1.
INSTANTIATE_TEST_SUITE_P(Clock, SleepTimeout,
                         testing::Values(timeout_case{0.5, 0, 500000},
                                         timeout_case{1.75, 1, 750000},
                                         timeout_case{2.0000004, 2, 0},
                                         timeout_case{0.0000019, 0, 1}));

// Fractions of a quarter and a half are exact in binary, so the sums can be compared with
// EXPECT_EQ.
TEST(Clock, WallSecondsAddTheMicrosecondsAsAFraction) {
  EXPECT_EQ(wall_seconds(1000, 250000), 1000.25);
  EXPECT_EQ(wall_seconds(1700000000, 500000), 1700000000.5);
}

TEST(Clock, EpochOfRecordNormalisesAPrivateCopyOnly) {
  // 21:60 and 22:00 are the same moment, so the epochs must agree while the caller's record still
  // reads 21:60.
  rtc_time sixty = make_record(2023, 10, 14, 21, 60, 0);
  rtc_time next_hour = make_record(2023, 10, 14, 22, 0, 0);
  EXPECT_EQ(rtc_time_to_epoch(&sixty), rtc_time_to_epoch(&next_hour));
  EXPECT_EQ(sixty.tm_min, 60);
  EXPECT_EQ(sixty.tm_hour, 21);
}

TEST(Clock, EpochZeroBreaksDownToThursdayFirstOfJanuary1970) {
  rtc_time t;
  // Fills the record with a non-zero pattern, so a field that the conversion leaves unset,
  // tm_isdst included, fails the comparison.
  memset(&t, 0x55, sizeof t);
  ASSERT_EQ(epoch_to_rtc_time(0, &t), 0);
  EXPECT_TRUE(same_record(t, make_record(1970, 0, 1, 0, 0, 0, 4, 0)));
}

TEST(Clock, TimesBeyond2038AreExact) {
  rtc_time t;
  // Larger than 2147483647, the last second that a signed 32-bit time can hold.
  ASSERT_EQ(epoch_to_rtc_time(4102444800LL, &t), 0);  // 2100-01-01 00:00:00
  EXPECT_TRUE(same_record(t, make_record(2100, 0, 1, 0, 0, 0, 5, 0)));
  EXPECT_EQ(rtc_time_to_epoch(&t), 4102444800LL);
}

TEST(Clock, UnrepresentableEpochLeavesTheRecordUntouched) {
  rtc_time t = make_record(2023, 10, 14, 22, 13, 20);
  rtc_time before = t;
  // The year for this many seconds is far beyond what an int tm_year can hold, so the conversion
  // has to fail.
  EXPECT_EQ(epoch_to_rtc_time(9223372036854775807LL, &t), -1);
  EXPECT_TRUE(same_record(t, before));
}

// RTCs hold UTC: reading a record back gives the same epoch in every zone.
TEST(Clock, ConversionsAreInversesWhateverTheLocalZone) {
  // The rules are spelled out in the strings, so no zone database is needed. The set has no
  // offset, a zone west of UTC and one east of it; 1688000000 falls in June and 1700000000 in
  // November, so each of the two zones with summer time is tried both in and out of it.
  for (const char *zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
    in_time_zone tz(zone);
    for (long long t : {0LL, 1700000000LL, 1688000000LL, 4102444800LL}) {
      rtc_time record;
      ASSERT_EQ(epoch_to_rtc_time(t, &record), 0);
      EXPECT_EQ(rtc_time_to_epoch(&record), t) << zone;
    }
  }
}

TEST(Clock, CopyTakesAllNineFields) {
  // Each field gets a non-zero value, with tm_isdst set below, so one that is not copied differs
  // from the zeroed target.
  rtc_time from = make_record(2023, 10, 14, 22, 13, 20, 2, 317);
  from.tm_isdst = 1;
  rtc_time to{};
  copy_rtc_time(&from, &to);
  EXPECT_TRUE(same_record(from, to));
}

// A tick seen within a window of up to tick_window_polls of the wait's
// shortest poll, or within the floor for clocks whose polls are fast, is used.
struct window_case {
  const char *name;
  double window, shortest_poll;
  bool pinned;
};

void PrintTo(const window_case &c, std::ostream *os) { *os << c.name; }

class TickWindow : public testing::TestWithParam<window_case> {};

TEST_P(TickWindow, IsPinnedOnlyWhenSeenPromptly) {
  EXPECT_EQ(tick_is_pinned(GetParam().window, GetParam().shortest_poll), GetParam().pinned);
}

// The limit is the larger of four shortest polls and 0.0002 s, and it is inclusive. With a poll of
// 0.001 s it is 0.004 s, so 0.004 passes and 0.0041 does not; with 1e-6 s four polls make only
// 4e-6 s, so the floor decides.
INSTANTIATE_TEST_SUITE_P(Clock, TickWindow,
                         testing::Values(
                             // A memory-mapped clock: a poll takes a microsecond; the floor rules.
                             window_case{"fast_two_polls", 2e-6, 1e-6, true},
                             window_case{"fast_at_the_floor", 0.0002, 1e-6, true},
                             window_case{"fast_preempted", 0.0003, 1e-6, false},
                             window_case{"fast_stopped", 1.2, 1e-6, false},
                             // An I2C clock: a millisecond a poll.
                             window_case{"i2c_two_polls", 0.0021, 0.001, true},
                             window_case{"i2c_four_polls", 0.004, 0.001, true},
                             window_case{"i2c_held_up", 0.0041, 0.001, false},
                             // Under full emulation: 9 ms a poll.
                             window_case{"emulated_two_polls", 0.019, 0.009, true},
                             window_case{"emulated_stopped", 1.2, 0.009, false},
                             // The change came at the first poll: no poll measured yet, the floor.
                             window_case{"first_poll_prompt", 0.0001, 0.0, true},
                             window_case{"first_poll_late", 0.5, 0.0, false}),
                         [](const testing::TestParamInfo<window_case> &info) {
                           // The names become part of the test names, so they must be unique and
                           // use only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Repeats the constants as literals, so changing one means changing it here too. The rows of
// TickWindow also rely on the 4 polls and the 0.0002 s floor.
TEST(Clock, TickWaitBoundsAreThoseStated) {
  EXPECT_EQ(tick_wait_limit_seconds, 2.0);
  EXPECT_EQ(tick_window_polls, 4.0);
  EXPECT_EQ(tick_window_floor_seconds, 0.0002);
  EXPECT_EQ(tick_wait_retries, 9);
  EXPECT_EQ(tick_phase_known_seconds, 0.1);
  EXPECT_EQ(tick_wake_ahead_seconds, 0.002);
}

// The two-clock pass on nodes that are no clocks: each failure is its own,
// kept with its errno, described in words, and nothing is printed; a FIFO
// does not hold up the open, and a request the node refuses (ENOTTY) is no
// read to try again.
TEST(TickPair, AClockThatGivesNoTickFailsAloneAndSilently) {
  char dir[] = "/tmp/tick-pair-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct pair_case {
    const char *name;
    const char *drifter, *master;
    int drifter_result, drifter_error, master_result, master_error;
    const char *drifter_text;
  };
  const pair_case cases[] = {
      {"no_master_asked", "/dev/null", nullptr, tick_read_failed, ENOTTY, tick_not_asked, 0,
       "cannot be read: Inappropriate ioctl for device"},
      {"missing_drifter", "/no/such/rtc", "/dev/null", tick_not_opened, ENOENT, tick_read_failed,
       ENOTTY, "cannot be opened: No such file or directory"},
      {"fifo_drifter", fifo.c_str(), "/no/such/rtc", tick_read_failed, ENOTTY, tick_not_opened,
       ENOENT, "cannot be read: Inappropriate ioctl for device"},
  };
  for (const pair_case &c : cases) {
    SCOPED_TRACE(c.name);
    tick_pair pair;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    read_tick_pair(c.drifter, c.master, &pair);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(pair.drifter.result, c.drifter_result);
    EXPECT_EQ(pair.drifter.error, c.drifter_error);
    EXPECT_EQ(pair.master.result, c.master_result);
    EXPECT_EQ(pair.master.error, c.master_error);
    char text[160];
    EXPECT_STREQ(describe_tick_failure(&pair.drifter, text, sizeof text), c.drifter_text);
  }
  unlink(fifo.c_str());
  rmdir(dir);
}

TEST(TickPair, TheWaitsFailuresAreDescribedWithTheirBounds) {
  tick_stamp tick{};
  char text[160];
  tick.result = tick_not_ticking;
  EXPECT_STREQ(describe_tick_failure(&tick, text, sizeof text), "did not tick within 2 seconds");
  tick.result = tick_held_up;
  EXPECT_STREQ(describe_tick_failure(&tick, text, sizeof text),
               "no tick could be timed in 10 tries (the process was held up)");
  tick.result = tick_not_asked;
  EXPECT_STREQ(describe_tick_failure(&tick, text, sizeof text), "was not read");
}

// The time between two ticks: the raw clock's interval and the time suspended
// between them (the raw clock stands still in a suspend); each tick halfway
// between the poll before it and the poll that saw it.
TEST(TickPair, TheIntervalCountsTheSuspendedTime) {
  tick_stamp drifter{};
  tick_stamp master{};
  drifter.steady = tick_moment(1000.25, 1000.2502);
  drifter.suspended = 30.0;
  master.steady = tick_moment(1000.75, 1000.7504);
  master.suspended = 32.5;
  EXPECT_DOUBLE_EQ(drifter.steady, 1000.2501);
  EXPECT_NEAR(tick_interval(&drifter, &master), 0.5001 + 2.5, 1e-9);
  EXPECT_NEAR(tick_interval(&master, &drifter), -(0.5001 + 2.5), 1e-9);
}

struct print_case {
  rtc_time record;
  const char *text;
};

void PrintTo(const print_case &c, std::ostream *os) { *os << c.text; }

class PrintRtcTime : public testing::TestWithParam<print_case> {};

TEST_P(PrintRtcTime, PrintsOneLine) { EXPECT_EQ(printed(GetParam().record), GetParam().text); }

// The third row is the last second with a four-digit year. In the numeric form the fields appear
// as stored: year 10000 prints as 8100, counted from 1900, and month 0 is January. The last row
// has an ordinary year but a day too wide for the usual form, so the year alone does not decide
// which form is used.
INSTANTIATE_TEST_SUITE_P(
    Clock, PrintRtcTime,
    testing::Values(
        print_case{make_record(2023, 10, 14, 22, 13, 20, 2, 317), "Tue Nov 14 22:13:20 2023\n"},
        // The names come from the record's own fields, not from its date.
        print_case{make_record(2023, 10, 14, 22, 13, 20, 5, 317), "Fri Nov 14 22:13:20 2023\n"},
        print_case{make_record(9999, 11, 31, 23, 59, 59, 5, 364), "Fri Dec 31 23:59:59 9999\n"},
        // Beyond what the asctime form holds: the fields as numbers.
        print_case{make_record(10000, 0, 1, 0, 0, 0, 6, 0),
                   "sec=0 min=0 hour=0 mday=1 mon=0 year=8100 wday=6 yday=0 isdst=0\n"},
        print_case{make_record(2023, 10, 123456, 22, 13, 20, 2, 317),
                   "sec=20 min=13 hour=22 mday=123456 mon=10 year=123 wday=2 yday=317 isdst=0\n"}));

}  // namespace
