#include "adjtime.h"

#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "clocks_check.h"
#include "drift.h"
#include "dual_tick.h"
#include "report.h"
#include "upgrade.h"
#include "writers.h"

namespace {

constexpr const char *adjtime_path = "/etc/adjtime";

// Whether the drifter is the clock hwclock takes when not told one: /dev/rtc
// where it is there, else /dev/rtc0.
bool is_hwclock_clock(const char *root, const char *drifter) {
  char full[PATH_MAX];
  snprintf(full, sizeof full, "%s/dev/rtc", root);
  if (access(full, F_OK) != 0) {
    snprintf(full, sizeof full, "%s/dev/rtc0", root);
  }
  return same_clock(full, drifter);
}

}  // namespace

bool parse_adjtime(const char *text, adjtime_file *out) {
  *out = {};
  double last_adjustment = 0.0;
  double zero = 0.0;
  char zone[8] = "";
  int end = 0;
  if (sscanf(text, "%lf %lf %lf %lf %7s%n", &out->drift_factor, &last_adjustment, &zero,
             &out->last_calibration, zone, &end) != 5 ||
      !isfinite(out->drift_factor) || !isfinite(out->last_calibration) ||
      out->last_calibration < 0) {
    return false;
  }
  for (const char *rest = text + end; *rest; ++rest) {
    if (*rest != '\n' && *rest != ' ' && *rest != '\t' && *rest != '\r') {
      return false;
    }
  }
  if (strcmp(zone, "LOCAL") == 0) {
    out->local = true;
  } else if (strcmp(zone, "UTC") != 0) {
    return false;
  }
  return true;
}

adjtime_result take_adjtime_from(const char *root, const char *drifter, double now,
                                 keeper_state *state) {
  if (state->history.count > 0 || state->prior_source != drift_prior_source::none) {
    return adjtime_result::not_needed;
  }
  if (!is_hwclock_clock(root, drifter)) {
    return adjtime_result::other_clock;
  }
  char text[256];
  if (!read_system_file(root, adjtime_path, text, sizeof text)) {
    return adjtime_result::missing;
  }
  adjtime_file file;
  if (!parse_adjtime(text, &file) || fabs(file.drift_factor) >= max_drift_per_day) {
    return adjtime_result::damaged;
  }
  if (file.last_calibration == 0) {
    return adjtime_result::missing;
  }
  if (file.local) {
    return adjtime_result::local;
  }
  constexpr double year = 365.0 * seconds_per_day;
  bool calibration_ahead = now < file.last_calibration && now > file.last_calibration - year;
  double end = (calibration_ahead ? now : file.last_calibration) - seconds_per_day;
  double span = min_measured_seconds;
  double drift = drift_per_true_day(-file.drift_factor);
  drift_point first = {end - span, 0.0, 0};
  drift_point last = {end, drift * span / seconds_per_day, 0};
  if (!history_add(&state->history, &first) || !history_add(&state->history, &last)) {
    state->history.count = 0;
    return adjtime_result::damaged;
  }
  state->prior_source = drift_prior_source::adjtime;
  return adjtime_result::taken;
}

void take_adjtime_drift(const char *drifter, keeper_state *state) {
  switch (take_adjtime_from("", drifter, real_clock_now(), state)) {
    case adjtime_result::taken:
      report_at(report_level::notice, "took the drift of %s as the first estimate", adjtime_path);
      break;
    case adjtime_result::local:
      report_at(report_level::warning, "%s says the RTC keeps local time: its drift is not taken",
                adjtime_path);
      break;
    case adjtime_result::damaged:
      report_at(report_level::warning, "%s is not hwclock's drift file; not taken", adjtime_path);
      break;
    case adjtime_result::not_needed:
    case adjtime_result::other_clock:
    case adjtime_result::missing:
      break;
  }
}
