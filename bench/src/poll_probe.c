/* Measures what limits a tick-based offset measurement through an RTC node.
 *
 *   poll_probe polls DEVICE [POLLS_PER_BATCH [BATCHES]]
 *     The cost of one RTC_RD_TIME poll, issued as the tick wait issues it: the
 *     ioctl in a tight loop, comparing the seconds field. Prints the
 *     nanoseconds per poll of each batch (timed on the monotonic clock around
 *     the whole batch). A tick is seen at most one poll after it happened.
 *
 *   poll_probe window DEVICE PHASE_NS TICKS
 *     The whole tick-to-clock-read window of the tick wait, for a simulated
 *     clock that shows the system time plus PHASE_NS: open, first read, poll
 *     until the seconds change, close, then read the system clock, as the
 *     offset measurement does. Prints, for each tick, the nanoseconds between
 *     the tick and that clock read: one poll at most, plus the close of the
 *     device and the clock call. */
#include <fcntl.h>
#include <linux/rtc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static const long long nanos_per_second = 1000000000LL;

static long long clock_ns(clockid_t id) {
  struct timespec t;
  clock_gettime(id, &t);
  return (long long)t.tv_sec * nanos_per_second + t.tv_nsec;
}

static int read_time(int fd, struct rtc_time *t) {
  if (ioctl(fd, RTC_RD_TIME, t) < 0) {
    perror("RTC_RD_TIME");
    return -1;
  }
  return 0;
}

static int measure_polls(const char *device, long polls, long batches) {
  int fd = open(device, O_RDONLY);
  if (fd < 0) {
    perror(device);
    return 1;
  }
  struct rtc_time first, now;
  if (read_time(fd, &first) < 0) return 1;
  long changes = 0; /* keeps the comparison, and so the loop, from being optimised away */
  for (long b = 0; b < batches; ++b) {
    long long t0 = clock_ns(CLOCK_MONOTONIC);
    for (long i = 0; i < polls; ++i) {
      if (read_time(fd, &now) < 0) return 1;
      if (now.tm_sec != first.tm_sec) {
        first.tm_sec = now.tm_sec;
        ++changes;
      }
    }
    long long t1 = clock_ns(CLOCK_MONOTONIC);
    printf("%.3f\n", (double)(t1 - t0) / (double)polls);
  }
  fprintf(stderr, "%ld ticks seen\n", changes);
  close(fd);
  return 0;
}

static int measure_windows(const char *device, long long phase_ns, long ticks) {
  clock_ns(CLOCK_REALTIME); /* the clock call is warm, as in the tool */
  for (long k = 0; k < ticks; ++k) {
    int fd = open(device, O_RDONLY);
    if (fd < 0) {
      perror(device);
      return 1;
    }
    struct rtc_time first, now;
    if (read_time(fd, &first) < 0) return 1;
    do {
      if (read_time(fd, &now) < 0) return 1;
    } while (now.tm_sec == first.tm_sec);
    close(fd);
    long long seen = clock_ns(CLOCK_REALTIME) + phase_ns;
    long long since_tick = seen % nanos_per_second;
    if (since_tick < 0) since_tick += nanos_per_second;
    printf("%lld\n", since_tick);
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc >= 3 && strcmp(argv[1], "polls") == 0) {
    long polls = argc > 3 ? atol(argv[3]) : 20000;
    long batches = argc > 4 ? atol(argv[4]) : 25;
    if (polls > 0 && batches > 0) return measure_polls(argv[2], polls, batches);
  } else if (argc == 5 && strcmp(argv[1], "window") == 0) {
    long ticks = atol(argv[4]);
    if (ticks > 0) return measure_windows(argv[2], atoll(argv[3]), ticks);
  }
  fprintf(stderr,
          "usage: %s polls DEVICE [POLLS_PER_BATCH [BATCHES]]\n"
          "       %s window DEVICE PHASE_NS TICKS\n",
          argv[0], argv[0]);
  return 2;
}
