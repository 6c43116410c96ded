#include "act.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "report.h"
#include "rtc_write.h"
#include "seconds.h"
#include "sync_state.h"
#include "system_clock.h"
#include "unconstructed.h"
#include "upgrade.h"

namespace {

// At namespace scope: large records that need no constructor at run time.
unconstructed<keeper_state> mark_storage;
keeper_state &mark = mark_storage.value;
observation after_write;

// The keeper's own state file written, or its failure said.
bool save_keeper_file(const keeper_run *run, const keeper_state *state, bool *failed) {
  if (save_keeper_state(run->keeper_path, state) == 0) {
    return true;
  }
  report_at(report_level::error, "cannot write %s: %m", run->keeper_path);
  *failed = true;
  return false;
}

void print_messages(const step_plan *plan, int *printed) {
  for (; *printed < plan->message_count; ++*printed) {
    const plan_message *m = &plan->messages[*printed];
    report_at(m->level, "%s", m->text);
  }
}

// clockdrift's own state file starts the newest segment, as the keeper
// measures it: its -update then measures over the same span. The drift field
// holds the keeper's drift once the estimate is usable, before that what
// clockdrift's -sync would leave (the field as it was, 0 for a new file).
bool save_clockdrift_state(const keeper_run *run) {
  const drift_history *h = &run->state.history;
  if (!run->state.drifter_known || h->count == 0) {
    return true;
  }
  int segment = h->points[h->count - 1].segment;
  int first = h->count - 1;
  while (first > 0 && h->points[first - 1].segment == segment) {
    --first;
  }
  epoch_seconds sync_time = 0;
  double drift = 0.0;
  double sync_offset = 0.0;
  if (load_sync_state(run->config->state, &sync_time, &drift, &sync_offset) != 0) {
    drift = 0.0;
  }
  if (run->estimate.usable) {
    drift = drift_per_drifter_day(run->estimate.drift);
  }
  if (save_sync_state(run->config->state, whole_seconds(h->points[first].at), drift,
                      -h->points[first].offset) != 0) {
    report_at(report_level::error, "cannot write %s: %m", run->config->state);
    return false;
  }
  return true;
}

// The drifter written from the master's tick, the mark saved first so that a
// power loss in between leaves nothing to reckon from wrongly. A write that
// fails leaves the plan's state as it was: the drifter on its course.
void write_drifter(keeper_run *run, const decide_input *in, step_plan *plan, int *printed,
                   bool *failed) {
  const char *drifter = run->config->drifter;
  mark = plan->next;
  mark.drifter_known = false;
  if (!save_keeper_file(run, &mark, failed)) {
    return;
  }
  epoch_seconds second = whole_seconds(plan->write_master_second);
  if (write_rtc_from_tick(drifter, second, plan->write_master_raw) != 0) {
    report_at(report_level::error, "cannot write %s: %m; it is reckoned from as before", drifter);
    *failed = true;
    return;
  }
  observe_clocks(run->config, &after_write);
  decide_read_back(in, &after_write, plan);
  print_messages(plan, printed);
}

// A set of the system clock as a plan words it: to show `time` at the raw
// moment `raw` (it showed `before` then), from the device `from` (null: the
// floor), `why` completing the message.
struct clock_set {
  double time;
  double raw;
  double before;
  const char *from;
  const char *why;
};

// False when the set failed or did not take (reported).
bool set_system_clock(const clock_set *set) {
  int error = 0;
  double off = 0.0;
  set_result result = set_system_clock_at(set->time, set->raw, &error, &off);
  const char *from = set->from ? set->from : "the keeper's state";
  if (result != set_result::done) {
    if (result == set_result::call_failed) {
      errno = error;
      report_at(report_level::error, "cannot set the system clock from %s: %m", from);
    } else {
      report_at(report_level::error,
                "the system clock set from %s reads %.6f s off what was set; it is not believed",
                from, off);
    }
    return false;
  }
  char when[64];
  format_utc(set->time, when, sizeof when);
  double step = set->time - set->before;
  if (!set->from) {
    report_at(report_level::warning,
              "system clock stepped %+.3f s to %s, %s: no clock vouches for a later time", step,
              when, set->why);
  } else if (magnitude(step) < 0.0005) {
    report_at(report_level::info, "system clock set from %s%s: it was right already (%+.6f s)",
              from, set->why, step);
  } else {
    report("system clock stepped %+.6f s to %s from %s%s", step, when, from, set->why);
  }
  return true;
}

// The plan's set, or the outcome of the one made from the master alone
// before the drifter was read (the plan then holds the same set).
void settle_system_clock(step_plan *plan, const early_set *early, bool *failed) {
  clock_set set = {plan->set_time, plan->set_raw, plan->system_before, plan->set_from,
                   plan->set_why};
  bool done = early->made ? early->done : set_system_clock(&set);
  if (!done) {
    plan->next.anchor.kind = anchor_none;
    *failed = true;
  }
}

}  // namespace

bool save_run_state(keeper_run *run, const keeper_state *state, bool *failed) {
  if (!save_keeper_file(run, state, failed)) {
    return false;
  }
  if (run->converted) {
    // The keeper's own file holds it all now.
    if (unlinkat(AT_FDCWD, run->lifecycle_path, 0) == 0 || errno == ENOENT) {
      run->converted = false;
    }
  }
  if (!save_clockdrift_state(run)) {
    *failed = true;
  }
  return true;
}

void act_on_master_alone(const master_alone_plan *plan, early_set *out) {
  *out = early_set{};
  if (plan->outcome != master_alone::sets) {
    return;
  }
  clock_set set = {plan->set_time, plan->set_raw, plan->system_before, plan->set_from,
                   plan->set_why};
  out->made = true;
  out->done = set_system_clock(&set);
}

void act_on_plan(keeper_run *run, const decide_input *in, step_plan *plan, const early_set *early) {
  bool failed = false;
  int printed = 0;
  print_messages(plan, &printed);
  if (plan->write_drifter) {
    write_drifter(run, in, plan, &printed, &failed);
  }
  if (plan->change == system_change::set) {
    settle_system_clock(plan, early, &failed);
  } else if (plan->change == system_change::slew && slew_system_clock(plan->slew_seconds) != 0) {
    report_at(report_level::error, "cannot slew the system clock: %m");
    failed = true;
  }
  if (plan->apply_frequency && set_clock_frequency(plan->next.frequency_ppm) != 0) {
    report_at(report_level::warning, "cannot set the system clock's frequency correction: %m");
  }
  run->state = plan->next;
  fit_drift(&run->state.history, &run->estimate);
  save_run_state(run, &run->state, &failed);
  run->status = failed ? exit_failed : plan->status;
}
