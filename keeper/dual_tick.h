// Both clocks read at their ticks in one pass: the drifter and the master are
// polled in turn, so that the two ticks are caught within the same second
// instead of one second after the other. The rules of the clock layer's tick
// wait hold for each clock (rtc_clock.h): a change is used only when it was
// seen promptly, each clock must tick within tick_wait_limit_seconds, and a
// late change is given up for the next one at most tick_wait_retries times.
#pragma once

#include <linux/rtc.h>

#include "rtc_clock.h"

// Why a clock gave no tick.
enum tick_failure {
  tick_ok = 0,
  tick_not_opened = -1,   // the node cannot be opened (errno kept in `error`)
  tick_read_failed = -2,  // RTC_RD_TIME failed (errno kept in `error`)
  tick_not_ticking = -3,  // no change within tick_wait_limit_seconds
  tick_held_up = -4,      // every change was seen too late
  tick_not_asked = -5,    // no device given
};

struct tick_stamp {
  int result;           // tick_ok or a tick_failure
  int error;            // errno of a failed open or read
  rtc_time reading;     // the first reading of the new second
  epoch_seconds epoch;  // the same as epoch seconds (the RTCs hold UTC)
  double steady;        // CLOCK_MONOTONIC_RAW at the tick
  double wall;          // CLOCK_REALTIME at the same moment
};

struct tick_pair {
  tick_stamp drifter;
  tick_stamp master;
};

// Reads the drifter, and the master unless it is null, at their ticks. A
// clock that fails does not hold up the other one. Prints nothing.
void read_tick_pair(const char *drifter, const char *master, tick_pair *out);

// Where within the pass a tick is placed: halfway between the poll that last
// showed the old second and the one that first showed the new one (each
// stamped right after its read). Exposed for the tests.
double tick_moment(double last_old_poll, double first_new_poll);

// The text for a failed tick ("cannot be opened: No such file or directory").
const char *describe_tick_failure(const tick_stamp *tick, char *text, unsigned size);

// CLOCK_MONOTONIC_RAW and CLOCK_REALTIME in seconds.
double raw_clock_now();
double real_clock_now();
