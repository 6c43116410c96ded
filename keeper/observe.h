// One look at the clocks: what each shows at its tick, what the kernel says
// of the system clock, and the raw and boot clocks now. Nothing is judged
// here; the record is what deciding works from.
#pragma once

#include <linux/rtc.h>

#include "config.h"

struct clock_reading {
  bool asked;         // the clock was to be read (the master: its node is there)
  bool ticked;        // a tick was caught
  char failure[160];  // why not, when asked and not ticked
  rtc_time fields;    // the first reading of the new second
  double time;        // the same as seconds since the epoch (the RTCs hold UTC)
  double raw;         // CLOCK_MONOTONIC_RAW at the tick
  double wall;        // CLOCK_REALTIME at the same moment
  double suspended;   // seconds suspended since boot then (RAW stands still in a suspend)
};

struct observation {
  clock_reading master;
  clock_reading drifter;
  bool discipline_known;  // adjtimex answered
  bool ntp_has_clock;     // an NTP client keeps the system clock
  double raw_now;         // CLOCK_MONOTONIC_RAW after the readings
  double boot_now;        // CLOCK_BOOTTIME at the same moment (counts a suspend)
  double wall_now;        // CLOCK_REALTIME at the same moment
};

// Whether the master's node is there (else it is not read at all).
bool master_node_there(const keeper_config *config);

// Reads both clocks at their ticks in one pass (the master only when its
// node is there) and the kernel's view of the system clock. Prints nothing.
void observe_clocks(const keeper_config *config, observation *out);

// A boot's pass in two halves: both clocks polled until the master's tick,
// then its reading and the kernel's view of the system clock (the drifter's
// not taken yet, whether or not it ticked first), so that the system clock
// can be set before the drifter's tick is waited for; then the pass goes on
// until the drifter's tick, the master's reading and the kernel's view of
// the first half kept (a set of the system clock in between changes the
// kernel's status, not what the step found). Print nothing.
void observe_master(const keeper_config *config, observation *out);
void observe_drifter(observation *out);

// The drifter's time at the master's tick (both read, in one pass or one
// after the other; a suspend between the ticks counted): drifter minus
// master is this less the master's time.
double drifter_time_at_master_tick(const observation *o);

// The process's clocks now, seconds.
double raw_seconds_now();
double real_seconds_now();
