// Carrying a step's plan out, in one fixed order: the "drifter unknown" mark
// saved, the drifter written and read back, the system clock set (or slewed)
// and read back unless it was set from the master alone before, its
// frequency, then the saves. Every message of the plan is
// printed, and the run's status is set here alone.
#pragma once

#include "decide.h"
#include "steps.h"

// A boot's set of the system clock from the master alone, made before the
// drifter is read: its message printed at once.
struct early_set {
  bool made;  // a set was made (the step's plan holds the same)
  bool done;  // and it took
};
void act_on_master_alone(const master_alone_plan *plan, early_set *out);

// `early`: what act_on_master_alone made of this step's set, if anything.
void act_on_plan(keeper_run *run, const decide_input *in, step_plan *plan, const early_set *early);

// Saves the keeper's state and clockdrift's; false when the keeper's could
// not be written (reported).
bool save_run_state(keeper_run *run, const keeper_state *state, bool *failed);
