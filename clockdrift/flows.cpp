/*
 * Carries out the commands by chaining tick reads, offset measurement, drift arithmetic and the
 * state file. A sync records a base time and the offset left then, an update turns the offset
 * change since that base into a drift, and an adjust applies the drift to a master reading. These
 * three start by loading the caller's SyncState. A clock that cannot be read ends the process,
 * except in a print, which reports it and goes on.
 */
#include "flows.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "drift.h"
#include "offset.h"
#include "sync_state.h"

namespace {

void print_clock(const char *device, rtc_time *record) {
  int result = read_rtc_on_tick(device, record);
  if (result < 0) {
    report_read_error(result, device);
    return;
  }
  print_rtc_time(record);
}

// Saves the state and, when that fails, says so on standard error with the
// path and the reason: a boot script or cron job must learn that its state is
// not kept. 0 when saved, -1 otherwise.
int save_state_reported(const char *path, epoch_seconds sync_time, double drift,
                        double sync_offset) {
  // Cleared first so that an errno left by an earlier call is not reported as the reason; EIO
  // stands in when the failed save set none.
  errno = 0;
  if (save_sync_state(path, sync_time, drift, sync_offset) == 0) {
    return 0;
  }
  int reason = errno != 0 ? errno : EIO;
  fprintf(stderr, save_error_format, path, strerror(reason));
  return -1;
}

}  // namespace

void run_print(const char *drifter, const char *master, rtc_time *record) {
  print_clock(drifter, record);
  if (master) {
    print_clock(master, record);
  }
}

void run_diff(const char *drifter, const char *master) {
  printf("%lf\n", measure_clock_offset(drifter, master, nullptr));
}

int run_sync(const char *drifter, const char *master, const char *read_path, const char *write_path,
             SyncState *state, rtc_time *record) {
  // The result is ignored: unlike -update and -adjust, a sync goes ahead without a loaded state.
  // The drift is saved again as it stands.
  load_sync_state(read_path, &state->sync_time, &state->drift, &state->sync_offset);
  int result = read_rtc_on_tick(master, record);
  if (result < 0) {
    // No master time to copy: set nothing, save nothing.
    report_read_error(result, master);
    exit(1);
  }
  set_rtc_after_half_second(drifter, record);
  // Master first, the reverse of estimate_drift: this is the master's lead over the drifter.
  state->sync_offset = measure_clock_offset(master, drifter, nullptr);
  if (write_path) {
    epoch_seconds now = static_cast<epoch_seconds>(wall_clock_now());
    return save_state_reported(write_path, now, state->drift, state->sync_offset);
  }
  return 0;
}

double estimate_drift(const char *drifter, const char *master, epoch_seconds sync_time,
                      double previous_drift, double sync_offset) {
  rtc_time reading;
  double current_offset = measure_clock_offset(drifter, master, &reading);
  // The offsets have opposite signs, so adding them gives the change: a drifter 0.5 s behind at
  // the sync (stored as +0.5) and 1.5 s ahead now has gained 2.0 s.
  double change_since_sync = current_offset + sync_offset;
  epoch_seconds current_time = rtc_time_to_epoch(&reading);
  epoch_seconds time_since_sync = saturating_difference(current_time, sync_time);
  double drift = drift_from_change(change_since_sync, time_since_sync, previous_drift);
  printf("current time = %lli, time since sync = %lli, diff = %lf, drift = %lf\n", current_time,
         time_since_sync, change_since_sync, drift);
  return drift;
}

int adjust_clock(const char *source, const char *target, double drift, epoch_seconds sync_time) {
  double rate = drift_rate(drift);
  // A rate near zero comes from a drift near -86400; stopping here also keeps adjusted_time from
  // dividing by zero.
  if (rate_in_dead_band(rate)) {
    return -1;
  }
  rtc_time record;
  int result = read_rtc_on_tick(source, &record);
  if (result < 0) {
    // No source time: nothing may be written into the target.
    report_read_error(result, source);
    exit(1);
  }
  epoch_seconds new_time;
  // The order matters: new_time is meaningful only once adjusted_time has returned true.
  if (!adjusted_time(rtc_time_to_epoch(&record), sync_time, rate, &new_time) ||
      new_time < earliest_rtc_time || new_time > latest_rtc_time) {
    fprintf(stderr, "Adjusted time lies outside 1970-01-01 to 9999-12-31; %s not set\n", target);
    return -1;
  }
  epoch_to_rtc_time(new_time, &record);
  set_rtc_after_half_second(target, &record);
  print_rtc_time(&record);
  return 0;
}

int run_update(const char *drifter, const char *master, const char *read_path,
               const char *write_path, SyncState *state) {
  if (load_sync_state(read_path, &state->sync_time, &state->drift, &state->sync_offset) != 0) {
    return 0;
  }
  state->drift =
      estimate_drift(drifter, master, state->sync_time, state->drift, state->sync_offset);
  int result = 0;
  if (write_path) {
    // The sync time and offset go back unchanged, so the next update still measures from the same
    // sync.
    result = save_state_reported(write_path, state->sync_time, state->drift, state->sync_offset);
  }
  printf("Est drift is %lf seconds per day\n", state->drift);
  return result;
}

int run_adjust(const char *drifter, const char *master, const char *read_path,
               const char *write_path, SyncState *state) {
  if (load_sync_state(read_path, &state->sync_time, &state->drift, &state->sync_offset) != 0) {
    return 0;
  }
  // A clock left unset skips the save but does not count as a failure.
  if (adjust_clock(master, drifter, state->drift, state->sync_time) == 0 && write_path) {
    return save_state_reported(write_path, state->sync_time, state->drift, state->sync_offset);
  }
  return 0;
}
