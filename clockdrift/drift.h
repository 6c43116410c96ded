// The drift estimate (-update) and the drift-based setting of the drifter (-adjust).
#pragma once

#include "rtc_clock.h"
#include "sync_state.h"

constexpr double seconds_per_day = 86400.0;
// The rate's dead band: strictly between these bounds no clock is touched.
constexpr double rate_dead_band = 1e-7;
// The times an RTC can hold: 1970-01-01 00:00:00 to 9999-12-31 23:59:59 UTC.
constexpr epoch_seconds earliest_rtc_time = 0;
constexpr epoch_seconds latest_rtc_time = 253402300799LL;

// a - b, held at the ends of the 64-bit range instead of overflowing.
epoch_seconds saturating_difference(epoch_seconds a, epoch_seconds b);
// A double truncated toward zero to 64 bits, held at the ends of the range
// (NaN gives 0).
epoch_seconds truncate_saturating(double value);

// The drift in seconds per day from the offset change since the sync and the
// seconds since the sync; the previous drift when no time has passed.
double drift_from_change(double change_since_sync, epoch_seconds time_since_sync,
                         double previous_drift);

// drift / 86400 + 1, and whether it lies strictly inside the dead band.
double drift_rate(double drift);
bool rate_in_dead_band(double rate);

// The corrected time for a master reading t: sync time + trunc((t - sync time) / rate).
// False when the difference or the result does not fit in 64 bits.
bool adjusted_time(epoch_seconds t, epoch_seconds sync_time, double rate, epoch_seconds *result);
