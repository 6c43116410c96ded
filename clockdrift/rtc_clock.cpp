#include "rtc_clock.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

// rtc_time's nine fields are, by name and order, the first nine of tm.
template <typename From, typename To>
void copy_nine_fields(const From *from, To *to) {
  to->tm_sec = from->tm_sec;
  to->tm_min = from->tm_min;
  to->tm_hour = from->tm_hour;
  to->tm_mday = from->tm_mday;
  to->tm_mon = from->tm_mon;
  to->tm_year = from->tm_year;
  to->tm_wday = from->tm_wday;
  to->tm_yday = from->tm_yday;
  to->tm_isdst = from->tm_isdst;
}

// A private broken-down time holding the record's fields, the rest cleared.
void rtc_time_to_tm(const rtc_time *from, tm *to) {
  memset(to, 0, sizeof *to);
  copy_nine_fields(from, to);
}

double monotonic_seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int read_rtc_on_tick(const char *device, rtc_time *out) {
  double started = monotonic_seconds();
  rtc_time first;
  memset(&first, 0, sizeof first);
  int fd = open(device, O_RDONLY);
  if (fd < 0) {
    fprintf(stderr, "Error accessing RTC device %s\n", device);
    return -1;
  }
  int result = ioctl(fd, RTC_RD_TIME, &first);
  if (result < 0) {
    close(fd);
    return result;
  }
  // Busy poll: a pause here would make the reading late by its length. The
  // limit is checked only after a poll that saw no tick.
  for (;;) {
    result = ioctl(fd, RTC_RD_TIME, out);
    if (result < 0 || out->tm_sec != first.tm_sec) {
      break;
    }
    if (monotonic_seconds() - started >= tick_wait_limit_seconds) {
      fprintf(stderr, "RTC device %s did not tick within 2 seconds\n", device);
      result = -1;
      break;
    }
  }
  close(fd);
  return result;
}

int set_rtc_after_half_second(const char *device, const rtc_time *time) {
  int fd = open(device, O_RDWR);
  if (fd < 0) {
    fprintf(stderr, "Error writing to RTC device %s\n", device);
    return -1;
  }
  sleep_seconds(0.5);
  int result = ioctl(fd, RTC_SET_TIME, time);
  close(fd);
  return result;
}

timeval sleep_timeout(double seconds) {
  timeval timeout;
  int whole = static_cast<int>(seconds);
  timeout.tv_sec = whole;
  timeout.tv_usec = static_cast<int>((seconds - static_cast<double>(whole)) * 1000000.0);
  return timeout;
}

void sleep_seconds(double seconds) {
  timeval timeout = sleep_timeout(seconds);
  select(0, nullptr, nullptr, nullptr, &timeout);
}

double wall_seconds(long long seconds, long long microseconds) {
  return static_cast<double>(microseconds) / 1000000.0 + static_cast<double>(seconds);
}

double wall_clock_now() {
  timeval now;
  gettimeofday(&now, nullptr);
  return wall_seconds(now.tv_sec, now.tv_usec);
}

void copy_rtc_time(const rtc_time *from, rtc_time *to) { copy_nine_fields(from, to); }

epoch_seconds rtc_time_to_epoch(const rtc_time *time) {
  tm broken;
  rtc_time_to_tm(time, &broken);
  return timegm(&broken);
}

int epoch_to_rtc_time(epoch_seconds t, rtc_time *out) {
  time_t value = static_cast<time_t>(t);
  tm broken;
  if (!gmtime_r(&value, &broken)) {
    return -1;
  }
  copy_nine_fields(&broken, out);
  return 0;
}

void print_rtc_time(const rtc_time *time) {
  tm broken;
  rtc_time_to_tm(time, &broken);
  char text[26];
  if (asctime_r(&broken, text)) {
    printf("%s", text);
    return;
  }
  printf("sec=%d min=%d hour=%d mday=%d mon=%d year=%d wday=%d yday=%d isdst=%d\n", time->tm_sec,
         time->tm_min, time->tm_hour, time->tm_mday, time->tm_mon, time->tm_year, time->tm_wday,
         time->tm_yday, time->tm_isdst);
}
