#include "discipline.h"

#include "seconds.h"

clock_action decide_clock_action(double error) {
  double off = magnitude(error);
  if (off > step_bound_seconds) {
    return clock_action::step;
  }
  if (off > slew_bound_seconds) {
    return clock_action::slew;
  }
  return clock_action::leave;
}

frequency_outcome learn_frequency(keeper_state *state, const clock_anchor *now, double *error_ppm) {
  clock_anchor *anchor = &state->anchor;
  *error_ppm = 0.0;
  double raw_elapsed = now->raw - anchor->raw;
  double ref_elapsed = now->reference - anchor->reference;
  // The master's readings are independent of each other: the baseline's
  // error is the two readings' own.
  if (now->kind != anchor_master || anchor->kind != anchor_master || raw_elapsed <= 0.0 ||
      magnitude(ref_elapsed / raw_elapsed - 1.0) > max_rate_mismatch) {
    *anchor = *now;
    return frequency_outcome::anchored;
  }
  *error_ppm = (anchor->sigma + now->sigma) / raw_elapsed * 1e6;
  if (*error_ppm > frequency_error_limit_ppm) {
    return frequency_outcome::waiting;
  }
  double ppm = (ref_elapsed / raw_elapsed - 1.0) * 1e6;
  frequency_outcome outcome = frequency_outcome::learnt;
  if (magnitude(ppm) > max_frequency_ppm) {
    ppm = ppm < 0 ? -max_frequency_ppm : max_frequency_ppm;
    outcome = frequency_outcome::out_of_range;
  }
  state->frequency_ppm = ppm;
  state->frequency_learnt = true;
  return outcome;
}
