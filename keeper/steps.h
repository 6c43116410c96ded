// The keeper's steps: what runs at every boot, every hour, and for status.
#pragma once

#include <limits.h>

#include "config.h"
#include "estimate.h"
#include "keeper_state.h"

// Everything one run holds.
struct keeper_run {
  const keeper_config *config;
  char keeper_path[PATH_MAX];
  char lifecycle_path[PATH_MAX];
  keeper_state state;
  drift_estimate estimate;
  bool converted;  // the shell keeper's state was converted: removed once saved
  int status;
};

// Loads the keeper state (converting the shell keeper's where that is all
// there is). False when the run must not go on (a state file of a newer
// version, one that cannot be read).
bool load_run_state(keeper_run *run, const keeper_config *config);

int run_boot_step(keeper_run *run);
int run_periodic_step(keeper_run *run);
int run_status(keeper_run *run);
