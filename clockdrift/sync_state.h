// The state kept between runs, its one-line file, and the -sync command.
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

// Writes the line "%lf %lli %lf\n". The file is replaced atomically (a new file
// in the same folder, flushed to storage, renamed over the old one, with the old
// one's permission bits; a symbolic link is followed). Where that cannot be
// done (not a regular file, a folder that takes no new file) it is rewritten in
// place. 0 when the line was written, else -1. Prints nothing.
int save_sync_state(const char *path, epoch_seconds sync_time, double drift, double sync_offset);

// The -sync command: copies the master's time into the drifter half a second
// after the master's tick, measures the remaining offset and, with a write path,
// saves a new state.
void run_sync(const char *drifter, const char *master, const char *read_path,
              const char *write_path, SyncState *state, rtc_time *record);
