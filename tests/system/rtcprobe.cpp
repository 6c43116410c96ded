// Guest-side helper of the system test, cross-built for ARMv7 and run inside
// the booted kernel next to the binaries under test. It prepares clocks for
// the checks and measures what the checks' tolerances rest on:
//
//   rtcprobe shift DRIFTER MASTER N   waits for the master's next second, then at
//                                     once sets the drifter to the master's time
//                                     plus N seconds; prints "set MASTER_EPOCH DRIFTER_EPOCH"
//   rtcprobe readtime NODE COUNT      prints the mean time of one RTC_RD_TIME on
//                                     NODE over COUNT reads, in seconds
//   rtcprobe systime NODE             waits for NODE's next second and prints
//                                     "NODE_EPOCH SYSTEM_SECONDS": the second it
//                                     began and the system clock at that moment
//
// Setting the drifter right after the master's tick puts it a known whole
// number of seconds ahead: the set lands well inside the master's second.
// The RTCs hold UTC, so conversions use timegm/gmtime_r.
#include <fcntl.h>
#include <linux/rtc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace {

int read_rtc(const char* path, rtc_time* out) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    perror(path);
    return -1;
  }
  int result = ioctl(fd, RTC_RD_TIME, out);
  if (result < 0) perror("RTC_RD_TIME");
  close(fd);
  return result;
}

int write_rtc(const char* path, const rtc_time* in) {
  int fd = open(path, O_RDWR);
  if (fd < 0) {
    perror(path);
    return -1;
  }
  int result = ioctl(fd, RTC_SET_TIME, in);
  if (result < 0) perror("RTC_SET_TIME");
  close(fd);
  return result;
}

// Polls the node until its seconds field changes; the reading is the new second.
int read_after_tick(const char* path, rtc_time* out) {
  rtc_time first;
  if (read_rtc(path, &first) < 0) return -1;
  for (int polls = 0; polls < 100000; ++polls) {
    if (read_rtc(path, out) < 0) return -1;
    if (out->tm_sec != first.tm_sec) return 0;
  }
  fprintf(stderr, "%s: seconds never changed\n", path);
  return -1;
}

time_t rtc_to_epoch(const rtc_time* rtc) {
  tm broken{};
  broken.tm_sec = rtc->tm_sec;
  broken.tm_min = rtc->tm_min;
  broken.tm_hour = rtc->tm_hour;
  broken.tm_mday = rtc->tm_mday;
  broken.tm_mon = rtc->tm_mon;
  broken.tm_year = rtc->tm_year;
  return timegm(&broken);
}

void epoch_to_rtc(time_t t, rtc_time* rtc) {
  tm broken{};
  gmtime_r(&t, &broken);
  memset(rtc, 0, sizeof *rtc);
  rtc->tm_sec = broken.tm_sec;
  rtc->tm_min = broken.tm_min;
  rtc->tm_hour = broken.tm_hour;
  rtc->tm_mday = broken.tm_mday;
  rtc->tm_mon = broken.tm_mon;
  rtc->tm_year = broken.tm_year;
  rtc->tm_wday = broken.tm_wday;
  rtc->tm_yday = broken.tm_yday;
}

int shift(const char* drifter, const char* master, long seconds) {
  rtc_time reading;
  if (read_after_tick(master, &reading) < 0) return 1;
  time_t master_time = rtc_to_epoch(&reading);
  rtc_time ahead;
  epoch_to_rtc(master_time + seconds, &ahead);
  if (write_rtc(drifter, &ahead) < 0) return 1;
  printf("set %lld %lld\n", static_cast<long long>(master_time),
         static_cast<long long>(master_time + seconds));
  return 0;
}

double monotonic_seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int read_time(const char* path, int count) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    perror(path);
    return 1;
  }
  rtc_time reading;
  double start = monotonic_seconds();
  for (int i = 0; i < count; ++i) {
    if (ioctl(fd, RTC_RD_TIME, &reading) < 0) {
      perror("RTC_RD_TIME");
      close(fd);
      return 1;
    }
  }
  double elapsed = monotonic_seconds() - start;
  close(fd);
  printf("%.6f\n", elapsed / count);
  return 0;
}

int system_time_at_tick(const char* path) {
  rtc_time reading;
  if (read_after_tick(path, &reading) < 0) return 1;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  printf("%lld %lld.%06ld\n", static_cast<long long>(rtc_to_epoch(&reading)),
         static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && strcmp(argv[1], "shift") == 0)
    return shift(argv[2], argv[3], strtol(argv[4], nullptr, 10));
  if (argc == 4 && strcmp(argv[1], "readtime") == 0) return read_time(argv[2], atoi(argv[3]));
  if (argc == 3 && strcmp(argv[1], "systime") == 0) return system_time_at_tick(argv[2]);
  fprintf(stderr, "usage: rtcprobe shift DRIFTER MASTER N | readtime NODE COUNT | systime NODE\n");
  return 2;
}
