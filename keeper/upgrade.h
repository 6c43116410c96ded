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
//
// Each value is range-checked; one out of range is refused and what rests
// on it is not taken over: a sync time outside the times an RTC holds
// (nothing), a sync offset beyond max_sync_offset_seconds (the vouched
// period), a drift beyond max_drift_per_day or a period beyond the span of
// an RTC's times (the drift), a last measurement out of those times or
// beyond that span (that measurement).
#pragma once

#include "keeper_state.h"
#include "rtc_clock.h"

constexpr const char *lifecycle_suffix = ".lifecycle";

// The sync offset is what clockdrift -sync measured right after writing the
// drifter from the master: a write lands within a second of its aim, so
// twice that is a write that did not take or a damaged file, and the period
// it starts is not vouched for (1e9 s there would step the clock 31 years).
constexpr double max_sync_offset_seconds = 2.0;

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

// The keeper state the shell keeper's state converts to; `refused` (emptied
// first) gets the values out of range, with suffix "" (STATE) or
// lifecycle_suffix.
void convert_shell_state(const shell_keeper_state *old, keeper_state *out, state_refusals *refused);

// The drift per true day from clockdrift's per drifter day, and back.
double drift_per_true_day(double drift_per_drifter_day);
double drift_per_drifter_day(double drift_per_true_day);
