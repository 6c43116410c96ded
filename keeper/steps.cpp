#include "steps.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "discipline.h"
#include "report.h"
#include "rtc_write.h"
#include "seconds.h"
#include "sync_state.h"
#include "system_clock.h"
#include "trust.h"
#include "upgrade.h"

namespace {

double magnitude(double x) { return x < 0 ? -x : x; }

void refit(keeper_run *run) { fit_drift(&run->state.history, &run->estimate); }

const drift_point *newest_point(const keeper_run *run) {
  const drift_history *h = &run->state.history;
  return h->count > 0 ? &h->points[h->count - 1] : nullptr;
}

// ---- state -----------------------------------------------------------------

bool read_small_file(const char *path, char *text, size_t size) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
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

bool save_clockdrift_state(keeper_run *run) {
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
  load_sync_state(run->config->state, &sync_time, &drift, &sync_offset);
  if (run->estimate.fitted) {
    drift = drift_per_drifter_day(run->estimate.drift);
  }
  // clockdrift's -update then measures over the segment, as the keeper does.
  if (save_sync_state(run->config->state, static_cast<epoch_seconds>(h->points[first].at), drift,
                      -h->points[first].offset) != 0) {
    report("cannot write %s: %s", run->config->state, strerror(errno));
    return false;
  }
  return true;
}

bool save_run_state(keeper_run *run) {
  if (save_keeper_state(run->keeper_path, &run->state) != 0) {
    report("cannot write %s: %s", run->keeper_path, strerror(errno));
    run->status = 1;
    return false;
  }
  if (run->converted) {
    // The keeper's own file holds it all now.
    if (unlinkat(AT_FDCWD, run->lifecycle_path, 0) == 0 || errno == ENOENT) {
      run->converted = false;
    }
  }
  if (!save_clockdrift_state(run)) {
    run->status = 1;
  }
  return true;
}

// ---- the clocks ----------------------------------------------------------------

void describe_reading(const rtc_time *t, char *text, size_t size) {
  snprintf(text, size, "%04d-%02d-%02d %02d:%02d:%02d", t->tm_year + 1900, t->tm_mon + 1,
           t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
}

constexpr char new_segment_starts[] = "a new segment of measurements starts";

bool clock_read(const char *device, const tick_stamp *tick, bool is_master) {
  char why[160];
  if (tick->result != tick_ok) {
    if (is_master) {
      report("%s is there but cannot be read (%s); going on without it", device,
             describe_tick_failure(tick, why, sizeof why));
    } else {
      report("cannot read %s: %s", device, describe_tick_failure(tick, why, sizeof why));
    }
    return false;
  }
  if (!rtc_fields_possible(&tick->reading)) {
    describe_reading(&tick->reading, why, sizeof why);
    if (is_master) {
      report("%s shows no time (%s): it is not trusted; going on without it", device, why);
    } else {
      report("%s shows no time (%s); it is not used", device, why);
    }
    return false;
  }
  return true;
}

void report_faulty_master(const keeper_run *run, const clock_contact *c, int verdict) {
  char shown[64];
  char when[64];
  char why[1280];  // a device path of the configuration's length and the figures
  describe_reading(&c->ticks.master.reading, shown, sizeof shown);
  switch (verdict) {
    case master_impossible:
      snprintf(why, sizeof why, "no time (%s)", shown);
      break;
    case master_too_early:
      snprintf(why, sizeof why, "%s, before 2020 (was it reset?)", shown);
      break;
    case master_before_measurement:
      snprintf(why, sizeof why, "%s, a time before the last measurement (%s)", shown,
               format_utc(newest_point(run)->at, when, sizeof when));
      break;
    default: {
      double expected = 0.0;
      double sigma = 0.0;
      predict_offset(&run->estimate, seconds_as_double(c->ticks.master.epoch), -1.0, &expected,
                     &sigma);
      snprintf(why, sizeof why, "%s, %.6f s off what %s on the course of its drift gives", shown,
               c->offset - expected, run->config->drifter);
      break;
    }
  }
  report("%s shows %s: it is not trusted; going on without it", run->config->master, why);
}

void read_clocks(keeper_run *run, clock_contact *c) {
  memset(c, 0, sizeof *c);
  c->master_there = access(run->config->master, F_OK) == 0;
  read_tick_pair(run->config->drifter, c->master_there ? run->config->master : nullptr, &c->ticks);
  c->drifter_read = clock_read(run->config->drifter, &c->ticks.drifter, false);
  if (!c->drifter_read) {
    run->status = 1;
  }
  if (!c->master_there) {
    return;
  }
  c->master_read = clock_read(run->config->master, &c->ticks.master, true);
  if (!c->master_read) {
    return;
  }
  const tick_stamp *d = &c->ticks.drifter;
  const tick_stamp *m = &c->ticks.master;
  if (c->drifter_read) {
    // Each clock showed its second from its tick on: both referred to one moment.
    c->offset = (seconds_as_double(d->epoch - m->epoch)) + (m->steady - d->steady);
    c->drifter_time = seconds_as_double(m->epoch) + c->offset;
  }
  master_evidence evidence = {
      &m->reading, m->epoch, c->drifter_read, run->state.drifter_known, c->offset, c->drifter_time};
  int verdict = judge_master(&evidence, &run->state.history, &run->estimate);
  c->master_trusted = verdict == master_trusted;
  if (!c->master_trusted) {
    report_faulty_master(run, c, verdict);
  }
}

bool set_system_clock(keeper_run *run, double time, double raw, const char *from) {
  int error = 0;
  double off = 0.0;
  int result = set_system_clock_at(time, raw, &error, &off);
  if (result == set_call_failed) {
    report("cannot set the system clock from %s: %s", from, strerror(error));
  } else if (result == set_not_taken) {
    report("the system clock set from %s reads %.6f s off what was set; it is not believed", from,
           off);
  }
  if (result != set_done) {
    run->status = 1;
  }
  return result == set_done;
}

// ---- measurements ---------------------------------------------------------------

// A new point from a pass with both clocks; false when it adds nothing (the
// same moment as the newest point).
bool add_measurement(keeper_run *run, const clock_contact *c) {
  drift_history *h = &run->state.history;
  int segment = history_newest_segment(h);
  drift_point point = {seconds_as_double(c->ticks.master.epoch), c->offset, segment};
  bool new_segment = !run->state.drifter_known || segment < 0;
  if (!new_segment && drifter_before_last_measurement(h, c->drifter_time)) {
    report("%s shows a time before the last sync: it was reset or set by something else; %s",
           run->config->drifter, new_segment_starts);
    new_segment = true;
  } else if (!new_segment && is_foreign_write(&run->estimate, &point)) {
    double residual = 0.0;
    double allowed = 0.0;
    course_deviation(&run->estimate, &point, &residual, &allowed);
    report(
        "%s is %.6f s off the course of its drift (%.6f s allowed): something other than "
        "the keeper set it (hwclock --systohc, the 11-minute mode?); %s",
        run->config->drifter, residual, allowed, new_segment_starts);
    new_segment = true;
  }
  if (new_segment) {
    point.segment = segment + 1;
  }
  if (!history_add(h, &point)) {
    return false;
  }
  run->state.drifter_known = true;
  refit(run);
  return true;
}

// Writes the drifter from the master's tick of this pass, then measures
// again: that read back begins the new segment. The state says the drifter
// is unknown from before the write until the read back is saved, so that a
// power loss in between leaves nothing to reckon from wrongly.
void write_drifter(keeper_run *run, const clock_contact *c) {
  const char *drifter = run->config->drifter;
  run->state.drifter_known = false;
  if (!save_run_state(run)) {
    return;
  }
  if (write_rtc_from_tick(drifter, c->ticks.master.epoch, c->ticks.master.steady) != 0) {
    report("cannot write %s: %s", drifter, strerror(errno));
    run->status = 1;
    return;
  }
  clock_contact after;
  read_clocks(run, &after);
  if (!after.drifter_read || !after.master_trusted) {
    report("%s was written from %s but cannot be measured now; not reckoned from until it is",
           drifter, run->config->master);
    run->status = 1;
    return;
  }
  drift_point point = {seconds_as_double(after.ticks.master.epoch), after.offset,
                       history_newest_segment(&run->state.history) + 1};
  if (!history_add(&run->state.history, &point)) {
    return;
  }
  run->state.drifter_known = true;
  refit(run);
  report("wrote %s from %s: it was %.6f s ahead, now %.6f s", drifter, run->config->master,
         c->offset, after.offset);
}

// With a trusted master: the measurement, and the drifter written when it
// must be.
void measure_against_master(keeper_run *run, const clock_contact *c) {
  if (!c->drifter_read) {
    return;
  }
  add_measurement(run, c);
  if (magnitude(c->offset) > drifter_write_bound_seconds) {
    write_drifter(run, c);
  }
}

// ---- the reference -------------------------------------------------------------

// The best time there is at one tick of this pass.
struct best_time {
  bool known;
  clock_reference reference;
  double system_at_tick;  // the system clock at the same moment
  double taken_off;       // for the drifter: what the reckoning took off its reading
};

void master_time(const clock_contact *c, best_time *out) {
  out->known = true;
  out->reference = {
      anchor_master,      0,  seconds_as_double(c->ticks.master.epoch), c->ticks.master.steady,
      read_noise_seconds, 0.0};
  out->system_at_tick = c->ticks.master.wall;
}

// The drifter reckoned through the estimate: from the newest measurement by
// the drift once it is usable, else by the newest offset alone.
bool reckoned_time(keeper_run *run, const clock_contact *c, best_time *out) {
  out->known = false;
  const drift_point *newest = newest_point(run);
  if (!c->drifter_read || !run->state.drifter_known || !newest) {
    return false;
  }
  double reading = seconds_as_double(c->ticks.drifter.epoch);
  if (drifter_before_last_measurement(&run->state.history, reading)) {
    return false;
  }
  double time = reading - newest->offset;
  double sigma = read_noise_seconds;
  if (run->estimate.usable && !reckon_true_time(&run->estimate, reading, -1.0, &time, &sigma)) {
    return false;
  }
  out->known = true;
  out->reference = {anchor_drifter, newest->segment,
                    time,           c->ticks.drifter.steady,
                    sigma,          run->estimate.usable ? run->estimate.sigma : 0.0};
  out->system_at_tick = c->ticks.drifter.wall;
  out->taken_off = reading - time;
  return true;
}

void anchor_here(keeper_run *run, const best_time *best) {
  clock_anchor *a = &run->state.anchor;
  a->kind = best->reference.kind;
  a->segment = best->reference.segment;
  a->reference = best->reference.reference;
  a->raw = best->reference.raw;
  a->sigma = best->reference.sigma;
}

void apply_learnt_frequency(keeper_run *run) {
  if (!run->state.frequency_learnt) {
    return;
  }
  if (set_clock_frequency(run->state.frequency_ppm) != 0) {
    report("cannot set the system clock's frequency correction: %s", strerror(errno));
  }
}

// The system clock against the best time, while no NTP client has it.
void keep_system_clock(keeper_run *run, const best_time *best, const char *from) {
  double error = best->system_at_tick - best->reference.reference;
  int action = decide_clock_action(error);
  if (action == clock_step) {
    if (set_system_clock(run, best->reference.reference, best->reference.raw, from)) {
      report("system clock was %.6f s off %s; stepped", error, from);
    }
  } else if (action == clock_slew && slew_system_clock(-error) != 0) {
    report("cannot slew the system clock: %s", strerror(errno));
  }
  if (best->reference.kind != anchor_master) {
    return;
  }
  double error_ppm = 0.0;
  double before = run->state.frequency_ppm;
  int outcome = learn_frequency(&run->state, &best->reference, &error_ppm);
  if (outcome == frequency_out_of_range) {
    report("the system clock runs more than %.0f ppm off %s; corrected by %.0f ppm only",
           max_frequency_ppm, from, max_frequency_ppm);
  }
  if ((outcome == frequency_learnt || outcome == frequency_out_of_range) &&
      run->state.frequency_ppm != before) {
    apply_learnt_frequency(run);
  }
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
  } else if (result == load_damaged) {
    report("%s does not hold a whole state; starting without a drift estimate", run->keeper_path);
  } else if (result == load_newer) {
    report("%s was written by a newer clockdrift-keeper; it is left alone", run->keeper_path);
    return false;
  } else if (result == load_unreadable) {
    report("cannot read %s: %s", run->keeper_path, strerror(errno));
    return false;
  }
  refit(run);
  return true;
}

int run_boot_step(keeper_run *run) {
  clock_discipline discipline;
  query_clock_discipline(&discipline);
  if (!discipline.ntp_has_clock) {
    apply_learnt_frequency(run);
  }
  clock_contact c;
  read_clocks(run, &c);
  best_time best = {};
  if (c.master_trusted) {
    master_time(&c, &best);
    if (set_system_clock(run, best.reference.reference, best.reference.raw, run->config->master)) {
      anchor_here(run, &best);
      report("system clock set from %s", run->config->master);
    }
    measure_against_master(run, &c);
  } else if (!c.drifter_read) {
    report("the system clock is left alone");
    run->status = 1;
  } else if (!run->state.drifter_known || run->state.history.count == 0) {
    report("no vouched sync: the system clock is set from %s as it is", run->config->drifter);
    set_system_clock(run, seconds_as_double(c.ticks.drifter.epoch), c.ticks.drifter.steady,
                     run->config->drifter);
  } else if (!reckoned_time(run, &c, &best)) {
    report(
        "%s shows a time before the last sync: it was reset or set by something else; the "
        "system clock is not set from it",
        run->config->drifter);
    run->state.drifter_known = false;
    run->status = 1;
  } else if (set_system_clock(run, best.reference.reference, best.reference.raw,
                              run->config->drifter)) {
    anchor_here(run, &best);
    if (run->estimate.usable) {
      report(
          "system clock set from %s, %.6f s taken off for a drift of %.6f s a day (within "
          "%.3f s)",
          run->config->drifter, best.taken_off, run->estimate.drift, best.reference.sigma);
    } else {
      report(
          "system clock set from %s, %.6f s taken off (the last measured offset; no drift "
          "measured yet)",
          run->config->drifter, best.taken_off);
    }
  }
  save_run_state(run);
  return run->status;
}

int run_periodic_step(keeper_run *run) {
  clock_discipline discipline;
  query_clock_discipline(&discipline);
  clock_contact c;
  read_clocks(run, &c);
  best_time best = {};
  const char *from = run->config->drifter;
  if (c.master_trusted) {
    measure_against_master(run, &c);
    master_time(&c, &best);
    from = run->config->master;
  } else {
    reckoned_time(run, &c, &best);
  }
  if (best.known && !discipline.ntp_has_clock) {
    keep_system_clock(run, &best, from);
  }
  save_run_state(run);
  return run->status;
}
