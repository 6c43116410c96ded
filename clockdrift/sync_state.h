// The state kept between runs and its one-line file.
#pragma once

#include "rtc_clock.h"

struct SyncState {
  epoch_seconds sync_time;  // wall clock at the last -sync, whole seconds
  double drift;             // seconds per day the drifter gains on the master
  double sync_offset;       // master minus drifter, right after the last -sync
};

// What a run holds before any command has loaded a state file.
constexpr double default_drift = 26.5;
SyncState initial_sync_state();

// Reads "%lf %lli %lf" (drift, sync time, sync offset). 0 when at least the
// drift and the sync time were read (a missing offset becomes 0.0), -1
// otherwise. A file that cannot be opened sets the drift to 26.5 and the offset
// to 0.0; a file with a drift or offset that is not a finite number sets nothing.
int load_sync_state(const char *path, epoch_seconds *sync_time, double *drift, double *sync_offset);

// Writes the line "%lf %lli %lf\n" as the whole file through replace_file()
// (replace_file.h): a regular file is replaced by a new one; only character
// devices, FIFOs and a regular file no new file can replace (then only the
// saver's own, with one name) are rewritten in place. 0 when the line was
// written, else -1 with errno telling why. Prints nothing: the command flows
// report a failed save.
int save_sync_state(const char *path, epoch_seconds sync_time, double drift, double sync_offset);
