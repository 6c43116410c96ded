#include "upgrade.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "drift.h"
#include "seconds.h"

namespace {

constexpr double day_seconds = 86400.0;

bool plain_integer(const char *word, epoch_seconds *out) {
  int end = 0;
  long long value = 0;
  if (sscanf(word, "%lld%n", &value, &end) != 1 || word[end] != '\0') {
    return false;
  }
  *out = value;
  return true;
}

bool add(keeper_state *state, double at, double offset, int segment) {
  drift_point point = {at, offset, segment};
  return history_add(&state->history, &point);
}

}  // namespace

double drift_per_true_day(double d) { return d / (1.0 - d / day_seconds); }
double drift_per_drifter_day(double d) { return d / (1.0 + d / day_seconds); }

bool parse_lifecycle_line(const char *text, epoch_seconds sync_time, bool have_sync,
                          shell_keeper_state *out) {
  memset(out, 0, sizeof *out);
  char clean[32];
  char drift[32];
  char period[32];
  char last_t[32];
  char last_change[32];
  char rest[2];
  int words =
      sscanf(text, "%31s %31s %31s %31s %31s %1s", clean, drift, period, last_t, last_change, rest);
  if (words != 5) {
    return false;
  }
  epoch_seconds clean_time = 0;
  bool clean_none = strcmp(clean, "none") == 0;
  int end = 0;
  if ((!clean_none && !plain_integer(clean, &clean_time)) ||
      sscanf(drift, "%lf%n", &out->drift, &end) != 1 || drift[end] != '\0' ||
      !plain_integer(period, &out->period) || !plain_integer(last_t, &out->last_t) ||
      sscanf(last_change, "%lf%n", &out->last_change, &end) != 1 || last_change[end] != '\0' ||
      !isfinite(out->drift) || !isfinite(out->last_change)) {
    return false;
  }
  out->have_sync = have_sync;
  out->sync_time = sync_time;
  out->vouched = have_sync && !clean_none && clean_time == sync_time;
  return true;
}

void convert_shell_state(const shell_keeper_state *old, keeper_state *out,
                         state_refusals *refused) {
  initial_keeper_state(out);
  refused->count = 0;
  if (!old->have_sync) {
    return;
  }
  char text[40];
  if (old->sync_time < earliest_rtc_time || old->sync_time > latest_rtc_time) {
    snprintf(text, sizeof text, "%lld", static_cast<long long>(old->sync_time));
    note_refusal(refused, "", 1, "sync time", text, "nothing of the shell keeper's is taken over");
    return;
  }
  double sync = seconds_as_double(old->sync_time);
  bool vouched = old->vouched;
  if (vouched && !(magnitude(old->sync_offset) <= max_sync_offset_seconds)) {
    snprintf(text, sizeof text, "%.6f", old->sync_offset);
    note_refusal(refused, "", 1, "sync offset", text, "the vouched period is not taken over");
    vouched = false;
  }
  bool drift_in_range = magnitude(old->drift) < max_drift_per_day;
  if (!drift_in_range) {
    snprintf(text, sizeof text, "%.6f", old->drift);
    note_refusal(refused, lifecycle_suffix, 1, "drift", text, "no drift is taken over");
  }
  bool period_in_range = old->period >= 0 && sync - 1.0 - seconds_as_double(old->period) >= 0;
  if (!period_in_range) {
    snprintf(text, sizeof text, "%lld", static_cast<long long>(old->period));
    note_refusal(refused, lifecycle_suffix, 1, "period", text, "no drift is taken over");
  }
  bool drift_known = drift_in_range && period_in_range &&
                     old->period >= static_cast<epoch_seconds>(min_measured_seconds);
  // The vouched period's own measurement carries the same drift when it is
  // the one the estimate came from: then it is not counted twice.
  bool period_is_estimate = vouched && old->last_t == old->period;
  int segment = 0;
  if (drift_known && !period_is_estimate) {
    double period = seconds_as_double(old->period);
    double drift = drift_per_true_day(old->drift);
    add(out, sync - 1.0 - period, 0.0, segment);
    add(out, sync - 1.0, drift * period / day_seconds, segment);
    ++segment;
  }
  if (!vouched) {
    return;
  }
  double start_offset = -old->sync_offset;
  add(out, sync, start_offset, segment);
  if (old->last_t > 0) {
    // The drifter's time since the sync less what it gained is true time.
    double at = sync + seconds_as_double(old->last_t) - old->last_change;
    if (at > static_cast<double>(latest_rtc_time) || at <= sync ||
        !(magnitude(old->last_change) <= static_cast<double>(latest_rtc_time))) {
      snprintf(text, sizeof text, "%lld", static_cast<long long>(old->last_t));
      note_refusal(refused, lifecycle_suffix, 1, "last measurement", text,
                   "that measurement is not taken over");
    } else {
      add(out, at, start_offset + old->last_change, segment);
    }
  }
  out->drifter_known = true;
}
