// hwclock's drift file, /etc/adjtime, as a device that used hwclock left it:
//
//   DRIFT_FACTOR LAST_ADJUSTMENT 0.000000
//   LAST_CALIBRATION
//   UTC                 (or LOCAL)
//
// The drift factor is what hwclock adds to the RTC a day of its own time: the
// seconds a day the clock loses. It is the drift of hwclock's own clock
// (/dev/rtc where it is there, else /dev/rtc0), so it is the drifter's only when the drifter
// is that clock. A keeper without any history takes it once
// as its first drift, a prior segment of two points weighing as
// min_measured_seconds of measurement, so the drift is usable from the first
// boot and the keeper's own measurements outweigh it within days. An RTC kept
// in local time is reported and its factor not taken: the keeper keeps the
// RTCs in UTC.
#pragma once

#include "keeper_state.h"

enum class adjtime_result {
  taken,        // the factor is the history's first segment
  not_needed,   // the keeper has a history, or took a prior before
  other_clock,  // the drifter is not hwclock's clock
  missing,      // no file, or no calibration in it
  local,        // the RTC keeps local time
  damaged       // not the three lines above, or a factor no quartz clock has
};

struct adjtime_file {
  double drift_factor;      // seconds a day the RTC loses (hwclock's sign)
  double last_calibration;  // seconds since the epoch, 0: never calibrated
  bool local;               // LOCAL on the third line
};

// Parses the file's text; false when it is not whole.
bool parse_adjtime(const char *text, adjtime_file *out);

// Takes the drift of `root`/etc/adjtime into an empty history when `drifter`
// is `root`/dev/rtc or `root`/dev/rtc0. The prior ends a day before the
// calibration (a time the system clock then showed, so past: no measurement
// of the keeper's comes before it), or a day before `now` when the
// calibration lies ahead of a clock set within a year of it. Nothing is
// reported.
adjtime_result take_adjtime_from(const char *root, const char *drifter, double now,
                                 keeper_state *state);

// The same for the system's /etc/adjtime, where the keeper state is loaded,
// saying what it took or why it did not.
void take_adjtime_drift(const char *drifter, keeper_state *state);
