#include "uptime.h"

#include "discipline.h"
#include "seconds.h"

namespace {

double boot_start(const run_clocks *now) { return now->true_now - now->boot_now; }

void note_clocks(keeper_state *state, const run_clocks *now) {
  state->last_run_at = now->true_now;
  state->last_run_boot = boot_start(now);
  state->last_run_raw = now->raw_now;
}

}  // namespace

bool same_boot_as_last_run(const keeper_state *state, const run_clocks *now) {
  if (state->last_run_at <= 0) {
    return false;
  }
  // The last run's CLOCK_BOOTTIME: the difference of two values it noted
  // from one reading of the true time, so a step since does not move it.
  double last_boot_now = state->last_run_at - state->last_run_boot;
  // The time suspended (CLOCK_BOOTTIME less the raw clock) never goes back,
  // but the kernel's frequency correction and slew run CLOCK_BOOTTIME slower
  // than the raw clock on a fast oscillator: allow that rate over the span.
  double raw_passed = now->raw_now - state->last_run_raw;
  double suspended_change = (now->boot_now - now->raw_now) - (last_boot_now - state->last_run_raw);
  bool clocks_went_on = raw_passed >= 0 && now->boot_now >= last_boot_now &&
                        suspended_change >= -max_rate_mismatch * raw_passed;
  return clocks_went_on &&
         (magnitude(boot_start(now) - state->last_run_boot) <= same_boot_seconds ||
          now->true_now - state->last_run_at < now->boot_now);
}

double up_since_newest_point(const keeper_state *state, const run_clocks *now) {
  const drift_history *h = &state->history;
  if (h->count == 0 || state->last_run_at <= 0 || state->up_since_newest < 0) {
    return -1.0;
  }
  double newest = h->points[h->count - 1].at;
  double up = state->up_since_newest;
  up += same_boot_as_last_run(state, now) ? now->raw_now - state->last_run_raw : now->raw_now;
  double passed = now->true_now - newest;
  if (up > passed) {
    up = passed;
  }
  return up < 0 ? 0 : up;
}

void note_run(keeper_state *state, const run_clocks *now) {
  state->up_since_newest = up_since_newest_point(state, now);
  note_clocks(state, now);
}

void restart_up_count(keeper_state *state, const run_clocks *now) {
  state->up_since_newest = 0;
  note_clocks(state, now);
}
