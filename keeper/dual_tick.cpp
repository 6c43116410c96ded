#include "dual_tick.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "seconds.h"

namespace {

double clock_seconds(clockid_t id) {
  timespec now;
  clock_gettime(id, &now);
  return seconds_as_double(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One clock's part of the pass.
struct clock_wait {
  int fd;
  bool waiting;
  bool have_reference;
  rtc_time reference;     // the seconds a change is looked for against
  double previous_start;  // raw: start of this clock's previous poll
  double previous_end;    // raw: right after it
  double shortest;        // shortest time between two of its polls' starts; 0: none yet
  double wait_started;    // raw: start of the wait, or the last change seen
  int rejected;
  tick_stamp *out;
};

// Opens a node without waiting in open() (a FIFO would hang the boot), then
// makes the descriptor blocking for the ioctls.
int open_clock(const char *device) {
  int fd = open(device, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) {
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

void start_wait(const char *device, tick_stamp *out, clock_wait *wait) {
  memset(out, 0, sizeof *out);
  memset(wait, 0, sizeof *wait);
  wait->out = out;
  wait->fd = -1;
  if (!device) {
    out->result = tick_not_asked;
    return;
  }
  wait->fd = open_clock(device);
  if (wait->fd < 0) {
    out->result = tick_not_opened;
    out->error = errno;
    return;
  }
  wait->waiting = true;
  wait->wait_started = raw_clock_now();
}

void end_wait(clock_wait *wait, int result, int error) {
  wait->waiting = false;
  wait->out->result = result;
  wait->out->error = error;
}

// One poll of one clock.
void poll_clock(clock_wait *wait) {
  rtc_time now;
  double start = raw_clock_now();
  int result = ioctl(wait->fd, RTC_RD_TIME, &now);
  int error = errno;
  double end = raw_clock_now();
  double wall = real_clock_now();
  if (result < 0) {
    end_wait(wait, tick_read_failed, error);
    return;
  }
  if (!wait->have_reference) {
    wait->have_reference = true;
    wait->reference = now;
  } else if (now.tm_sec != wait->reference.tm_sec) {
    if (tick_is_pinned(end - wait->previous_start, wait->shortest)) {
      tick_stamp *out = wait->out;
      out->reading = now;
      out->epoch = rtc_time_to_epoch(&now);
      out->steady = tick_moment(wait->previous_end, end);
      out->wall = wall - (end - out->steady);
      end_wait(wait, tick_ok, 0);
      return;
    }
    // Seen too late to place: the next change is waited for.
    if (++wait->rejected > tick_wait_retries) {
      end_wait(wait, tick_held_up, 0);
      return;
    }
    wait->reference = now;
    wait->wait_started = end;
  } else {
    double poll = start - wait->previous_start;
    if (wait->previous_start > 0.0 && poll > 0.0 &&
        (wait->shortest <= 0.0 || poll < wait->shortest)) {
      wait->shortest = poll;
    }
    if (start - wait->wait_started >= tick_wait_limit_seconds) {
      end_wait(wait, tick_not_ticking, 0);
      return;
    }
  }
  wait->previous_start = start;
  wait->previous_end = end;
}

}  // namespace

double raw_clock_now() { return clock_seconds(CLOCK_MONOTONIC_RAW); }
double real_clock_now() { return clock_seconds(CLOCK_REALTIME); }

double tick_moment(double last_old_poll, double first_new_poll) {
  return (last_old_poll + first_new_poll) / 2.0;
}

void read_tick_pair(const char *drifter, const char *master, tick_pair *out) {
  clock_wait waits[2];
  start_wait(drifter, &out->drifter, &waits[0]);
  start_wait(master, &out->master, &waits[1]);
  // Busy polling, in turn: a pause would make a reading late by its length.
  while (waits[0].waiting || waits[1].waiting) {
    for (clock_wait &wait : waits) {
      if (wait.waiting) {
        poll_clock(&wait);
      }
    }
  }
  for (clock_wait &wait : waits) {
    if (wait.fd >= 0) {
      close(wait.fd);
    }
  }
}

const char *describe_tick_failure(const tick_stamp *tick, char *text, unsigned size) {
  switch (tick->result) {
    case tick_not_opened:
      snprintf(text, size, "cannot be opened: %s", strerror(tick->error));
      break;
    case tick_read_failed:
      snprintf(text, size, "cannot be read: %s", strerror(tick->error));
      break;
    case tick_not_ticking:
      snprintf(text, size, "did not tick within %g seconds", tick_wait_limit_seconds);
      break;
    case tick_held_up:
      snprintf(text, size, "no tick could be timed in %d tries (the process was held up)",
               tick_wait_retries + 1);
      break;
    default:
      snprintf(text, size, "was not read");
      break;
  }
  return text;
}
