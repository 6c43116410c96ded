#include "rtc_clock.h"

#include <errno.h>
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

double clock_seconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return seconds_as_double(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What the wait has seen so far.
struct tick_wait {
  rtc_time reference;    // the seconds field a change is looked for against
  double wait_started;   // monotonic: start of the wait, or the last change seen
  double previous_poll;  // monotonic: start of the poll before the current one
  double shortest_poll;  // shortest time from one poll's start to the next; 0: none yet
  int rejected;          // changes seen too late to be used
  int retries_left;      // failed reads that may still be tried again
};

// The poll that saw a change was late: the next change is waited for instead
// (after a sleep where its time is known, see rtc_clock.h), unless that has
// happened too often. False ends the wait.
bool wait_for_next_change(const char *device, tick_wait *wait, const rtc_time *seen,
                          double poll_started, double now) {
  if (++wait->rejected > tick_wait_retries) {
    fprintf(stderr, "RTC device %s: no tick could be timed in %d tries (the process was held up)\n",
            device, tick_wait_retries + 1);
    return false;
  }
  // The change came after the poll before it began: the next one is due no
  // sooner than a second after that.
  bool phase_known = now - wait->previous_poll <= tick_phase_known_seconds;
  double wake = wait->previous_poll + 1.0 - tick_wake_ahead_seconds;
  wait->reference = *seen;
  wait->wait_started = now;
  // The next window opens where the reading now used as the reference was
  // taken: a change during a hold-up after it, or during the sleep, falls
  // inside the window and is not used.
  wait->previous_poll = poll_started;
  if (phase_known && wake > now) {
    sleep_seconds(wake - now);
  }
  return true;
}

// The time spent suspended since boot: CLOCK_BOOTTIME runs on in a suspend,
// CLOCK_MONOTONIC does not, and both are slewed alike, so their difference is
// the suspended time exactly.
double suspended_seconds() {
  double boot = clock_seconds(CLOCK_BOOTTIME);
  return boot - clock_seconds(CLOCK_MONOTONIC);
}

// Polls until the seconds field changes and the change was seen promptly.
// With `stamps` given, the wall clock and then the steady clock are read right
// after that poll.
int wait_for_tick(int fd, const char *device, rtc_time *out, rtc_tick_stamps *stamps) {
  tick_wait wait;
  memset(&wait.reference, 0, sizeof wait.reference);
  wait.wait_started = boot_clock_now();
  wait.previous_poll = wait.wait_started;
  wait.shortest_poll = 0.0;
  wait.rejected = 0;
  wait.retries_left = tick_read_retries;
  int result = read_rtc_retrying(fd, &wait.reference, &wait.retries_left, wait.wait_started);
  if (result < 0) {
    return result;
  }
  // Busy poll: a pause here would make the reading late by its length.
  for (;;) {
    double poll_started = boot_clock_now();
    result = read_rtc_retrying(fd, out, &wait.retries_left, wait.wait_started);
    if (result < 0) {
      return result;
    }
    if (out->tm_sec != wait.reference.tm_sec) {
      if (stamps) {
        stamp_rtc_tick(stamps);
      }
      double seen = boot_clock_now();
      if (tick_is_pinned(seen - wait.previous_poll, wait.shortest_poll)) {
        return result;
      }
      if (!wait_for_next_change(device, &wait, out, poll_started, seen)) {
        return -1;
      }
      continue;
    }
    double poll = poll_started - wait.previous_poll;
    if (poll > 0.0 && (wait.shortest_poll <= 0.0 || poll < wait.shortest_poll)) {
      wait.shortest_poll = poll;
    }
    wait.previous_poll = poll_started;
    // The limit is checked only after a poll that saw no change.
    if (poll_started - wait.wait_started >= tick_wait_limit_seconds) {
      fprintf(stderr, "RTC device %s did not tick within %g seconds\n", device,
              tick_wait_limit_seconds);
      return -1;
    }
  }
}

int read_on_tick(const char *device, rtc_time *out, rtc_tick_stamps *stamps) {
  int fd = open_rtc_device(device, O_RDONLY);
  if (fd < 0) {
    fprintf(stderr, "Error accessing RTC device %s\n", device);
    return -1;
  }
  int result = wait_for_tick(fd, device, out, stamps);
  close(fd);
  return result;
}

}  // namespace

// ---- shared by the clock layer's readers ---------------------------------------

// The clock for the wait's own bounds and poll timing: it is not set with the
// wall clock, and it goes on counting while the system is suspended, so a
// suspend inside the wait shows up like any other hold-up.
double boot_clock_now() { return clock_seconds(CLOCK_BOOTTIME); }

// CLOCK_MONOTONIC_RAW: nobody can step or slew it, so an interval between two
// of its readings is the interval that passed.
double raw_clock_now() { return clock_seconds(CLOCK_MONOTONIC_RAW); }

double real_clock_now() { return clock_seconds(CLOCK_REALTIME); }

// Opens a device node without waiting in open() (a FIFO or a node whose open
// blocks would hang the tool), then makes the descriptor blocking again for
// the ioctls.
int open_rtc_device(const char *device, int access) {
  // The flags spelt out for each access, so that the checked open sees
  // constant flags that create nothing.
  constexpr int node_flags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd =
      access == O_RDWR ? open(device, O_RDWR | node_flags) : open(device, O_RDONLY | node_flags);
  if (fd < 0) {
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) {
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

// One RTC_RD_TIME, tried again after an interruption or a failed transfer
// (see tick_read_retries) while `retries_left` lasts and the wait that
// started at `wait_started` (boot_clock_now) is within its limit. errno
// is that of the last try.
int read_rtc_retrying(int fd, rtc_time *out, int *retries_left, double wait_started) {
  for (;;) {
    int result = ioctl(fd, RTC_RD_TIME, out);
    int error = errno;
    bool passing = result < 0 && (error == EINTR || error == EIO);
    if (!passing || *retries_left <= 0 ||
        boot_clock_now() - wait_started >= tick_wait_limit_seconds) {
      errno = error;
      return result;
    }
    --*retries_left;
    if (error == EIO) {
      sleep_seconds(tick_read_retry_pause_seconds);
    }
  }
}

// The wall clock, the steady clock and the suspended time, right after the
// poll that saw a tick.
void stamp_rtc_tick(rtc_tick_stamps *stamps) {
  stamps->wall = wall_clock_now();
  stamps->steady = raw_clock_now();
  stamps->suspended = suspended_seconds();
}

bool tick_is_pinned(double window, double shortest_poll) {
  double allowed = tick_window_polls * shortest_poll;
  if (allowed < tick_window_floor_seconds) {
    allowed = tick_window_floor_seconds;
  }
  return window <= allowed;
}

int read_rtc_on_tick(const char *device, rtc_time *out) {
  return read_on_tick(device, out, nullptr);
}

int read_rtc_tick_stamps(const char *device, rtc_time *out, rtc_tick_stamps *stamps) {
  return read_on_tick(device, out, stamps);
}

int set_rtc_after_half_second(const char *device, const rtc_time *time) {
  int fd = open_rtc_device(device, O_RDWR);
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
  return seconds_as_double(microseconds) / 1000000.0 + seconds_as_double(seconds);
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
