/*
 * Pure arithmetic behind -update and -adjust: an offset change over the elapsed seconds becomes a
 * drift per day, the drift becomes a rate around 1, and dividing elapsed time by that rate
 * corrects a reading. Overflow is clamped or reported, never wrapped.
 */
#include "drift.h"

#include <limits.h>

epoch_seconds saturating_difference(epoch_seconds a, epoch_seconds b) {
  epoch_seconds result;
  if (!__builtin_sub_overflow(a, b, &result)) {
    return result;
  }
  // Only operands of opposite sign overflow, so the sign of b gives the direction: 0 - LLONG_MIN
  // is held at LLONG_MAX.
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
  // A drift of 86400 gives rate 2, so 100 s since the sync become 50.
  double quotient = static_cast<double>(since_sync) / rate;
  return !__builtin_add_overflow(sync_time, truncate_saturating(quotient), result);
}
