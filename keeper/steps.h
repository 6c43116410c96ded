// The keeper's steps: what runs at every boot, every hour, and for status.
#pragma once

#include <limits.h>

#include "config.h"
#include "dual_tick.h"
#include "estimate.h"
#include "keeper_state.h"

// The drifter is written from the master only when its offset has left this
// bound. Any offset is corrected for by the reckoning; the bound is for what
// reads the drifter at face value (the kernel at boot, hwclock), which then
// sees it within two seconds. A write costs the step a second (the read back
// waits for the drifter's first tick after it) and starts a new segment, so
// a drift of a few seconds a day needs a write every day or two.
constexpr double drifter_write_bound_seconds = 2.0;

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

// The one pass over the clocks and what it tells.
struct clock_contact {
  tick_pair ticks;
  bool master_there;  // the master's node exists
  bool drifter_read;  // the drifter gave a tick that is a time
  bool master_read;   // the master did
  bool master_trusted;
  double offset;        // drifter minus master, when both were read
  double drifter_time;  // the drifter's time at the master's tick
};

// Loads the keeper state (converting the shell keeper's where that is all
// there is). False when the run must not go on (a state file of a newer
// version, one that cannot be read).
bool load_run_state(keeper_run *run, const keeper_config *config);

int run_boot_step(keeper_run *run);
int run_periodic_step(keeper_run *run);
int run_status(keeper_run *run);
