#include "drift.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include "offset.h"

epoch_seconds saturating_difference(epoch_seconds a, epoch_seconds b) {
  epoch_seconds result;
  if (!__builtin_sub_overflow(a, b, &result)) {
    return result;
  }
  return b < 0 ? LLONG_MAX : LLONG_MIN;
}

epoch_seconds truncate_saturating(double value) {
  if (value != value) {
    return 0;
  }
  // 2^63 is exact in a double; anything at or beyond it does not fit.
  if (value >= 9223372036854775808.0) {
    return LLONG_MAX;
  }
  if (value <= -9223372036854775808.0) {
    return LLONG_MIN;
  }
  return static_cast<epoch_seconds>(value);
}

double drift_from_change(double change_since_sync, epoch_seconds time_since_sync,
                         double previous_drift) {
  if (time_since_sync <= 0) {
    return previous_drift;
  }
  return (change_since_sync * seconds_per_day) / static_cast<double>(time_since_sync);
}

double drift_rate(double drift) { return drift / seconds_per_day + 1.0; }

bool rate_in_dead_band(double rate) { return rate < rate_dead_band && rate > -rate_dead_band; }

bool adjusted_time(epoch_seconds t, epoch_seconds sync_time, double rate, epoch_seconds *result) {
  epoch_seconds since_sync = 0;
  if (__builtin_sub_overflow(t, sync_time, &since_sync)) {
    return false;
  }
  double quotient = static_cast<double>(since_sync) / rate;
  return !__builtin_add_overflow(sync_time, truncate_saturating(quotient), result);
}

double estimate_drift(const char *drifter, const char *master, epoch_seconds sync_time,
                      double previous_drift, double sync_offset) {
  rtc_time reading;
  double current_offset = measure_clock_offset(drifter, master, &reading);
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

void run_update(const char *drifter, const char *master, const char *read_path,
                const char *write_path, SyncState *state) {
  if (load_sync_state(read_path, &state->sync_time, &state->drift, &state->sync_offset) != 0) {
    return;
  }
  state->drift =
      estimate_drift(drifter, master, state->sync_time, state->drift, state->sync_offset);
  if (write_path) {
    save_sync_state(write_path, state->sync_time, state->drift, state->sync_offset);
  }
  printf("Est drift is %lf seconds per day\n", state->drift);
}

void run_adjust(const char *drifter, const char *master, const char *read_path,
                const char *write_path, SyncState *state) {
  if (load_sync_state(read_path, &state->sync_time, &state->drift, &state->sync_offset) != 0) {
    return;
  }
  if (adjust_clock(master, drifter, state->drift, state->sync_time) == 0 && write_path) {
    save_sync_state(write_path, state->sync_time, state->drift, state->sync_offset);
  }
}
