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
  // %n gives the characters consumed, so a word with a tail such as "12x" is refused; %n does not
  // add to the count sscanf returns.
  if (sscanf(word, "%lld%n", &value, &end) != 1 || word[end] != '\0') {
    return false;
  }
  *out = value;
  return true;
}

// A word that is one finite number and nothing else.
bool plain_number(const char *word, double *out) {
  int end = 0;
  return sscanf(word, "%lf%n", out, &end) == 1 && word[end] == '\0' && isfinite(*out);
}

bool add(keeper_state *state, double at, double offset, int segment) {
  drift_point point = {at, offset, segment};
  return history_add(&state->history, &point);
}

constexpr double latest_time = static_cast<double>(latest_rtc_time);

// Notes `value` refused when `out_of_range`; whether it was.
bool refuse_if(bool out_of_range, state_refusals *refused, const char *suffix, const char *field,
               double value, const char *dropped) {
  if (out_of_range) {
    char text[sizeof refused->first[0].text];
    snprintf(text, sizeof text, "%.15g", value);
    note_refusal(refused, suffix, 1, field, text, dropped);
  }
  return out_of_range;
}

}  // namespace

// In 86400 s of its own time a drifter gaining d sees only 86400 - d true seconds pass, hence the
// division: 86.4 becomes 86.4 / 0.999, about 86.486.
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
  if ((!clean_none && !plain_integer(clean, &clean_time)) || !plain_number(drift, &out->drift) ||
      !plain_integer(period, &out->period) || !plain_integer(last_t, &out->last_t) ||
      !plain_number(last_change, &out->last_change)) {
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
  double sync = seconds_as_double(old->sync_time);
  if (refuse_if(!(sync >= 0 && sync <= latest_time), refused, "", "sync time", sync,
                "nothing of the shell keeper's is taken over")) {
    return;
  }
  bool vouched =
      old->vouched &&
      !refuse_if(!(magnitude(old->sync_offset) <= max_sync_offset_seconds), refused, "",
                 "sync offset", old->sync_offset, "the vouched period is not taken over");
  double period = seconds_as_double(old->period);
  bool drift_known = !refuse_if(!(magnitude(old->drift) < max_drift_per_day), refused,
                                lifecycle_suffix, "drift", old->drift, "no drift is taken over") &&
                     !refuse_if(!(period >= 0 && sync - 1.0 - period >= 0), refused,
                                lifecycle_suffix, "period", period, "no drift is taken over") &&
                     period >= min_measured_seconds;
  // The vouched period's own measurement carries the same drift when it is
  // the one the estimate came from: then it is not counted twice.
  bool period_is_estimate = vouched && old->last_t == old->period;
  int segment = 0;
  if (drift_known && !period_is_estimate) {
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
  if (old->last_t != 0) {
    // The drifter's time since the sync less what it gained is true time.
    double last_t = seconds_as_double(old->last_t);
    double at = sync + last_t - old->last_change;
    if (!refuse_if(!(last_t > 0 && at > sync && at <= latest_time &&
                     magnitude(old->last_change) <= latest_time),
                   refused, lifecycle_suffix, "last measurement", last_t,
                   "that measurement is not taken over")) {
      add(out, at, start_offset + old->last_change, segment);
    }
  }
  out->drifter_known = true;
}
