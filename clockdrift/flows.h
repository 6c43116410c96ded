// The command flows of clockdrift: each command's road through the clock
// layer, the offset measurement, the state file and the drift arithmetic.
#pragma once

#include "rtc_clock.h"
#include "sync_state.h"

// -print: the drifter's time, then the master's when one is given.
void run_print(const char *drifter, const char *master, rtc_time *record);

// -diff: prints the drifter's offset from the master with "%lf".
void run_diff(const char *drifter, const char *master);

// A save that fails is reported on standard error, "Error saving state file
// %s: %s" with the path and the reason; the flows that save return -1 then
// (the run goes on and ends with status 1), else 0.
constexpr const char *save_error_format = "Error saving state file %s: %s\n";

// -sync: copies the master's time into the drifter half a second after the
// master's tick, measures the remaining offset and, with a write path, saves a
// new state.
int run_sync(const char *drifter, const char *master, const char *read_path, const char *write_path,
             SyncState *state, rtc_time *record);

// Measures the drifter against the master, prints the "current time = ..."
// line and returns the new drift (the previous one when no time has passed).
double estimate_drift(const char *drifter, const char *master, epoch_seconds sync_time,
                      double previous_drift, double sync_offset);

// Reads the source on its tick and writes the drift-corrected time into the
// target, printing it. -1 when the rate lies in the dead band (nothing touched)
// or the corrected time lies outside what an RTC holds (reported, nothing
// written); 0 otherwise. A source that cannot be read ends the process with 1.
int adjust_clock(const char *source, const char *target, double drift, epoch_seconds sync_time);

// -update and -adjust.
int run_update(const char *drifter, const char *master, const char *read_path,
               const char *write_path, SyncState *state);
int run_adjust(const char *drifter, const char *master, const char *read_path,
               const char *write_path, SyncState *state);
