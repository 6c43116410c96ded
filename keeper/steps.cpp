#include "steps.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "act.h"
#include "adjtime.h"
#include "clocks_check.h"
#include "decide.h"
#include "notify.h"
#include "observe.h"
#include "report.h"
#include "sync_state.h"
#include "trust.h"
#include "unconstructed.h"
#include "upgrade.h"
#include "writers.h"

namespace {

// The estimate is derived from the history and is not part of run->state, so this must follow each
// change to the points; otherwise the rest of the run reckons with the old course.
void refit(keeper_run *run) { fit_drift(&run->state.history, &run->estimate); }

// ---- state -----------------------------------------------------------------

bool read_small_file(const char *path, char *text, size_t size) {
  // O_NONBLOCK keeps the open from waiting for a writer should the path be a FIFO.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  // One byte is left for the terminating NUL; a longer file is cut off there.
  ssize_t got = read(fd, text, size - 1);
  close(fd);
  if (got < 0) {
    return false;
  }
  text[got] = '\0';
  return true;
}

// The shell keeper's files, when they are all there is.
void convert_shell_keeper(keeper_run *run) {
  char text[512];
  if (!read_small_file(run->lifecycle_path, text, sizeof text)) {
    return;
  }
  epoch_seconds sync_time = 0;
  double drift = 0.0;
  double sync_offset = 0.0;
  bool have_sync = load_sync_state(run->config->state, &sync_time, &drift, &sync_offset) == 0;
  shell_keeper_state old;
  run->converted = true;
  if (!parse_lifecycle_line(text, sync_time, have_sync, &old)) {
    report("%s does not hold a whole state; starting without a drift estimate",
           run->lifecycle_path);
    return;
  }
  old.sync_offset = sync_offset;
  state_refusals refused;
  convert_shell_state(&old, &run->state, &refused);
  report_state_refusals(run->config->state, &refused);
  report("took over the shell keeper's %s: %d measurements%s", run->lifecycle_path,
         run->state.history.count, run->state.drifter_known ? ", the drifter's course" : "");
}

// At namespace scope: a plan holds a whole state, large for the device's
// stack, and needs no constructor at run time.
observation seen;
unconstructed<step_plan> plan_storage;
step_plan &plan = plan_storage.value;

int run_step(keeper_run *run, step_kind step) {
  // What is wrong with the configured clocks, and who else writes the
  // drifter, is said once a boot.
  bool clocks_usable = true;
  if (step == step_kind::boot) {
    clocks_usable = check_clocks_at_boot(run->config, &run->state);
    report_other_writers(run->config);
  }
  decide_input in = {step, &seen, &run->state, &run->estimate, run->config, keeper_build_time};
  early_set early = {};
  if (step == step_kind::boot && master_node_there(run->config)) {
    // The boot waits for the system clock alone: set from the master at its
    // tick, and the service manager told so, before the drifter's tick is
    // waited for (one that came first is kept).
    observe_master(run->config, &seen);
    master_alone_plan alone;
    decide_master_alone(&in, &alone);
    act_on_master_alone(&alone, &early);
    if (alone.outcome != master_alone::needs_drifter) {
      tell_boot_step_done();
    }
    observe_drifter(&seen);
  } else {
    observe_clocks(run->config, &seen);
  }
  decide_step(&in, &plan);
  act_on_plan(run, &in, &plan, &early);
  if (!clocks_usable) {
    run->status = 1;
  }
  return run->status;
}

}  // namespace

bool load_run_state(keeper_run *run, const keeper_config *config) {
  *run = keeper_run{};
  run->config = config;
  snprintf(run->keeper_path, sizeof run->keeper_path, "%s%s", config->state, keeper_state_suffix);
  snprintf(run->lifecycle_path, sizeof run->lifecycle_path, "%s%s", config->state,
           lifecycle_suffix);
  state_refusals refused;
  int result = load_keeper_state(run->keeper_path, &run->state, &refused);
  report_state_refusals(config->state, &refused);
  if (result == load_missing) {
    convert_shell_keeper(run);
    take_adjtime_drift(config->drifter, &run->state);
  } else if (result == load_damaged) {
    report("%s does not hold a whole state; starting without a drift estimate", run->keeper_path);
  } else if (result == load_newer) {
    report("%s was written by a newer clockdrift-keeper; it is left alone", run->keeper_path);
    return false;
  } else if (result == load_unreadable) {
    report("cannot read %s: %m", run->keeper_path);
    return false;
  }
  refit(run);
  return true;
}

int run_boot_step(keeper_run *run) { return run_step(run, step_kind::boot); }

int run_periodic_step(keeper_run *run) { return run_step(run, step_kind::periodic); }
