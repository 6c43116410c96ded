// The shell keeper's state, converted once. That keeper kept, beside
// clockdrift's state file STATE, the file STATE.lifecycle with one line
// "CLEAN DRIFT PERIOD LAST_T LAST_CHANGE": the sync time of the period it
// vouched for ("none": none), the drift in use (seconds a day of the
// drifter's own time, as clockdrift -update gives it), the length of the
// period it was measured over (0: none yet), and the last measurement of the
// vouched period (its time since the sync by the drifter and its offset
// change).
//
// What carries over:
// - a drift measured over at least min_measured_seconds (and less than
//   max_drift_per_day), as prior knowledge: a segment of two points of its
//   own, PERIOD apart, ending just before the sync of STATE;
// - a vouched period: its sync (the offset right after it) and its last
//   measurement, as two points of the segment the drifter runs on.
#pragma once

#include "keeper_state.h"
#include "rtc_clock.h"

constexpr const char *lifecycle_suffix = ".lifecycle";

struct shell_keeper_state {
  bool vouched;  // CLEAN names the sync time of STATE
  double drift;  // per day of the drifter's own time
  epoch_seconds period;
  epoch_seconds last_t;
  double last_change;
  bool have_sync;  // STATE loaded
  epoch_seconds sync_time;
  double sync_offset;  // master minus drifter right after the sync
};

// Parses the lifecycle line; false when it is not whole.
bool parse_lifecycle_line(const char *text, epoch_seconds sync_time, bool have_sync,
                          shell_keeper_state *out);

// The keeper state the shell keeper's state converts to.
void convert_shell_state(const shell_keeper_state *old, keeper_state *out);

// The drift per true day from clockdrift's per drifter day, and back.
double drift_per_true_day(double drift_per_drifter_day);
double drift_per_drifter_day(double drift_per_true_day);
