// Carrying a step's plan out, in one fixed order: the "drifter unknown" mark
// saved, the drifter written and read back, the system clock set (or slewed)
// and read back, its frequency, then the saves. Every message of the plan is
// printed, and the run's status is set here alone.
#pragma once

#include "decide.h"
#include "steps.h"

void act_on_plan(keeper_run *run, const decide_input *in, step_plan *plan);

// Saves the keeper's state and clockdrift's; false when the keeper's could
// not be written (reported).
bool save_run_state(keeper_run *run, const keeper_state *state, bool *failed);
