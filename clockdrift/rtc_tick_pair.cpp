// The clock layer's two-clock pass (rtc_clock.h): the drifter and the master
// polled in turn, each with the rules, opener, stamps and read retries of the
// one-clock wait. A file of its own, so that clockdrift, which reads one
// clock at a time, does not carry it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "rtc_clock.h"

namespace {

// One clock's part of the pass.
struct clock_wait {
  int fd;
  bool waiting;
  bool have_reference;
  rtc_time reference;     // the seconds a change is looked for against
  double previous_start;  // monotonic: start of this clock's previous poll; 0: none yet
  double previous_raw;    // CLOCK_MONOTONIC_RAW right after it
  double shortest;        // shortest time between two of its polls' starts; 0: none yet
  double wait_started;    // monotonic: start of the wait, or the last change seen
  int rejected;           // changes seen too late to be used
  int retries_left;       // failed reads that may still be tried again
  tick_stamp *out;
};

void start_wait(const char *device, tick_stamp *out, clock_wait *wait) {
  *out = tick_stamp{};
  *wait = clock_wait{};
  wait->out = out;
  wait->fd = -1;
  if (!device) {
    out->result = tick_not_asked;
    return;
  }
  wait->fd = open_rtc_device(device, O_RDONLY);
  if (wait->fd < 0) {
    out->result = tick_not_opened;
    out->error = errno;
    return;
  }
  wait->waiting = true;
  wait->retries_left = tick_read_retries;
  wait->wait_started = boot_clock_now();
}

void end_wait(clock_wait *wait, int result, int error) {
  wait->waiting = false;
  wait->out->result = result;
  wait->out->error = error;
}

// The poll saw the change promptly: the tick is placed between it and the
// poll before it, on the stamps of both.
void place_tick(clock_wait *wait, const rtc_time *now, const rtc_tick_stamps *stamps) {
  tick_stamp *out = wait->out;
  out->reading = *now;
  out->epoch = rtc_time_to_epoch(now);
  out->steady = tick_moment(wait->previous_raw, stamps->steady);
  out->wall = stamps->wall - (stamps->steady - out->steady);
  out->suspended = stamps->suspended;
  end_wait(wait, tick_ok, 0);
}

// One poll of one clock.
void poll_clock(clock_wait *wait) {
  rtc_time now;
  double start = boot_clock_now();
  int result = read_rtc_retrying(wait->fd, &now, &wait->retries_left, wait->wait_started);
  int error = errno;
  rtc_tick_stamps stamps;
  stamp_rtc_tick(&stamps);
  double seen = boot_clock_now();
  if (result < 0) {
    end_wait(wait, tick_read_failed, error);
    return;
  }
  if (!wait->have_reference) {
    wait->have_reference = true;
    wait->reference = now;
  } else if (now.tm_sec != wait->reference.tm_sec) {
    if (tick_is_pinned(seen - wait->previous_start, wait->shortest)) {
      place_tick(wait, &now, &stamps);
      return;
    }
    // Seen too late to place: the next change is waited for.
    if (++wait->rejected > tick_wait_retries) {
      end_wait(wait, tick_held_up, 0);
      return;
    }
    wait->reference = now;
    wait->wait_started = seen;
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
  wait->previous_raw = stamps.steady;
}

// The pass under way, at namespace scope so that its second half can follow
// the first: [0] the drifter's wait, [1] the master's.
clock_wait pass[2];

// Busy polling, in turn, until `until` is over: a pause would make a reading
// late by its length.
void poll_pass(const clock_wait *until) {
  while (until->waiting) {
    for (clock_wait &wait : pass) {
      if (wait.waiting) {
        poll_clock(&wait);
      }
    }
  }
}

}  // namespace

double tick_moment(double last_old_poll, double first_new_poll) {
  return (last_old_poll + first_new_poll) / 2.0;
}

double tick_interval(const tick_stamp *from, const tick_stamp *to) {
  return (to->steady - from->steady) + (to->suspended - from->suspended);
}

void read_tick_pair(const char *drifter, const char *master, tick_pair *out) {
  read_tick_pair_to_master(drifter, master, out);
  read_tick_pair_rest();
}

void read_tick_pair_to_master(const char *drifter, const char *master, tick_pair *out) {
  start_wait(drifter, &out->drifter, &pass[0]);
  start_wait(master, &out->master, &pass[1]);
  poll_pass(&pass[1]);
}

void read_tick_pair_rest() {
  poll_pass(&pass[0]);
  for (clock_wait &wait : pass) {
    if (wait.fd >= 0) {
      close(wait.fd);
      wait.fd = -1;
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
