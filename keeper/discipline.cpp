/*
 * Picks leave, slew or step from the clock's present error, and measures the raw clock's rate
 * against a reference over a baseline that grows from call to call. The anchor and the last
 * correction live in the caller's keeper_state.
 */
#include "discipline.h"

namespace {

double magnitude(double x) { return x < 0 ? -x : x; }

void anchor_at(clock_anchor *anchor, const clock_reference *now) {
  anchor->kind = now->kind;
  anchor->segment = now->segment;
  anchor->reference = now->reference;
  anchor->raw = now->raw;
  anchor->sigma = now->sigma;
}

}  // namespace

int decide_clock_action(double error) {
  double off = magnitude(error);
  if (off > step_bound_seconds) {
    return clock_step;
  }
  if (off > slew_bound_seconds) {
    return clock_slew;
  }
  return clock_leave;
}

int learn_frequency(keeper_state *state, const clock_reference *now, double *error_ppm) {
  clock_anchor *anchor = &state->anchor;
  *error_ppm = 0.0;
  double raw_elapsed = now->raw - anchor->raw;
  double ref_elapsed = now->reference - anchor->reference;
  // One kind of reference throughout: the master's readings are independent,
  // the drifter's reckonings of one segment share the fit and differ only by
  // the drift's uncertainty over the baseline.
  bool same_reference =
      anchor->kind == now->kind && (now->kind == anchor_master || anchor->segment == now->segment);
  // raw_elapsed must be known positive before it divides. Re-anchoring keeps the frequency learnt
  // so far.
  if (anchor->kind == anchor_none || !same_reference || raw_elapsed <= 0.0 ||
      magnitude(ref_elapsed / raw_elapsed - 1.0) > max_rate_mismatch) {
    anchor_at(anchor, now);
    return frequency_anchored;
  }
  double error = anchor->sigma + now->sigma;
  if (now->kind == anchor_drifter) {
    // The drift term scales with the baseline, so waiting cannot shrink it: 0.0864 s/day stays
    // about 1 ppm.
    error = 2.0 * read_noise_seconds + now->drift_sigma / 86400.0 * ref_elapsed;
  }
  *error_ppm = error / raw_elapsed * 1e6;
  if (*error_ppm > frequency_error_limit_ppm) {
    // The anchor stays, so a later call has a longer baseline.
    return frequency_waiting;
  }
  // Positive when the raw clock runs slow: 1000.02 s over 1000 s raw gives 20 ppm.
  double ppm = (ref_elapsed / raw_elapsed - 1.0) * 1e6;
  int outcome = frequency_learnt;
  // Errors beyond 1000 ppm were re-anchored above and never get here.
  if (magnitude(ppm) > max_frequency_ppm) {
    ppm = ppm < 0 ? -max_frequency_ppm : max_frequency_ppm;
    outcome = frequency_out_of_range;
  }
  state->frequency_ppm = ppm;
  state->frequency_learnt = true;
  return outcome;
}
