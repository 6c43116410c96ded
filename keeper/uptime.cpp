#include "uptime.h"

#include "seconds.h"

namespace {

double boot_start(const run_clocks *now) { return now->true_now - now->boot_now; }

}  // namespace

bool same_boot_as_last_run(const keeper_state *state, const run_clocks *now) {
  return state->last_run_at > 0 && now->raw_now >= state->last_run_raw &&
         magnitude(boot_start(now) - state->last_run_boot) <= same_boot_seconds;
}

double up_since_newest_point(const keeper_state *state, const run_clocks *now) {
  const drift_history *h = &state->history;
  if (h->count == 0 || state->last_run_at <= 0) {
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
  double up = up_since_newest_point(state, now);
  state->up_since_newest = up < 0 ? 0 : up;
  state->last_run_at = now->true_now;
  state->last_run_boot = boot_start(now);
  state->last_run_raw = now->raw_now;
}

void restart_up_count(keeper_state *state, const run_clocks *now) {
  state->up_since_newest = 0;
  state->last_run_at = now->true_now;
  state->last_run_boot = boot_start(now);
  state->last_run_raw = now->raw_now;
}
