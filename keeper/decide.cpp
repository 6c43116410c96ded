#include "decide.h"

#include <stdarg.h>
#include <stdio.h>

#include "discipline.h"
#include "seconds.h"
#include "trust.h"
#include "uptime.h"

namespace {

const char master_set_why[] = " (the master)";
// Words more than one message shares.
const char newest_known[] = "the newest time the keeper knew";
const char beyond_span_words[] = "more than 10 years after";

// An NTP client keeps the system clock: the kernel says so, and the clock
// (showing `wall`) is within the bounds (at a boot, before any client
// synchronised, a clock at 1970 is no client's, whatever the status says).
bool ntp_keeps_clock(const decide_input *in, const time_bounds *bounds, double wall) {
  return in->seen->ntp_has_clock && wall >= in->build_time && wall <= bounds->latest;
}

// What one decision works with: the input, the plan being made, and the
// claims of this look at the clocks, all at one moment (the master's tick
// when it ticked, else the drifter's).
struct context {
  const decide_input *in;
  step_plan *plan;
  time_bounds bounds;
  double raw;       // CLOCK_MONOTONIC_RAW at the moment
  double wall;      // the system clock at it
  double reading;   // the drifter's time at it
  bool drifter_ok;  // the drifter ticked and shows a time
  time_claim master;
  time_claim course;  // the drifter reckoned on its course
  double taken_off;   // what the reckoning took off its reading
  time_claim system;  // the system clock the keeper kept
  bool master_contradicts_system;
  bool ntp_keeps;         // ntp_keeps_clock
  char master_shown[64];  // the readings' fields, for the messages
  char drifter_shown[64];
  char when[64];  // a time for a message
};

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, its format checked by the compiler
void add_message(step_plan *plan, report_level level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// NOLINTNEXTLINE(cert-dcl50-cpp)
void add_message(step_plan *plan, report_level level, const char *format, ...) {
  if (plan->message_count >= plan_message_capacity) {
    return;
  }
  plan_message *m = &plan->messages[plan->message_count++];
  m->level = level;
  va_list args;
  va_start(args, format);
  vsnprintf(m->text, sizeof m->text, format, args);
  va_end(args);
}

// A failure outranks a run that was not vouched for.
void raise_status(step_plan *plan, int status) {
  if (status == exit_failed || plan->status == exit_done) {
    plan->status = status;
  }
}

void describe_fields(const rtc_time *t, char *text, size_t size) {
  snprintf(text, size, "%04d-%02d-%02d %02d:%02d:%02d", t->tm_year + 1900, t->tm_mon + 1,
           t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec);
}

const drift_point *newest_point(const drift_history *h) {
  return h->count > 0 ? &h->points[h->count - 1] : nullptr;
}

run_clocks clocks_at(const context *c, double true_time) {
  const observation *o = c->in->seen;
  return {true_time + (o->raw_now - c->raw), o->raw_now, o->boot_now};
}

// ---- the claims --------------------------------------------------------------

// The drifter's reading at the moment, reckoned on its course: through the
// drift once it is usable, else by the newest offset alone (then with the
// widest drift a quartz clock may have since).
void reckon_course(context *c) {
  const keeper_state *s = c->in->state;
  const drift_estimate *e = c->in->estimate;
  const drift_point *newest = newest_point(&s->history);
  c->course = {};
  if (!c->drifter_ok || !s->drifter_known || !newest) {
    return;
  }
  double guess = c->reading - newest->offset;
  run_clocks now = clocks_at(c, guess);
  double up = up_since_newest_point(s, &now);
  double time = guess;
  double sigma = read_noise_seconds + unfitted_drift_rate * magnitude(guess - newest->at);
  if (e->usable && !reckon_true_time(e, c->reading, up, &time, &sigma)) {
    return;
  }
  c->course = {true, time, sigma};
  c->taken_off = c->reading - time;
}

// The system clock is a claim while the keeper set it in this boot (the
// anchor is of this boot: a boot step that does not set it clears it) and no
// NTP client has it. Its uncertainty grows from the anchor's by the
// frequency's over the raw time since, and by a suspend's since the last run.
void claim_system_clock(context *c) {
  const keeper_state *s = c->in->state;
  const observation *o = c->in->seen;
  c->system = {};
  // Whether this is the last run's boot: the boot's start by the system
  // clock (the raw clock alone cannot tell a new boot that has been up
  // longer). A boot step runs first in its boot: no claim of the clock yet.
  run_clocks now = {o->wall_now, o->raw_now, o->boot_now};
  if (c->in->step == step_kind::boot) {
    return;
  }
  // A clock outside the bounds is no one's (at a boot it shows 1970).
  bool within = c->wall >= c->in->build_time && c->wall <= c->bounds.latest;
  if (!within || !o->discipline_known || o->ntp_has_clock || s->anchor.kind == anchor_none ||
      !same_boot_as_last_run(s, &now) || s->anchor.raw > c->raw) {
    return;
  }
  double rate = (s->frequency_learnt ? frequency_error_limit_ppm : max_frequency_ppm) * 1e-6;
  double sigma = s->anchor.sigma + step_bound_seconds + rate * (c->raw - s->anchor.raw);
  double raw_since_run = o->raw_now - s->last_run_raw;
  double offset_then = (s->last_run_at - s->last_run_boot) - s->last_run_raw;
  double suspended =
      (o->boot_now - o->raw_now) - offset_then - s->frequency_ppm * 1e-6 * raw_since_run;
  if (suspended > 0.5) {
    sigma += 1.0 + suspend_uncertainty_rate * suspended;
  }
  c->system = {true, c->wall, sigma};
}

// ---- the master ----------------------------------------------------------------

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, its format checked by the compiler
void refuse_master(context *c, master_judgement why, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// NOLINTNEXTLINE(cert-dcl50-cpp)
void refuse_master(context *c, master_judgement why, const char *format, ...) {
  step_plan *plan = c->plan;
  plan->master = why;
  char reason[plan_message_size];
  va_list args;
  va_start(args, format);
  vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  add_message(plan, report_level::warning, "%s shows %s: it is not trusted; going on without it",
              c->in->config->master, reason);
  raise_status(plan, exit_not_vouched);
}

// A master the system clock contradicts: a jump, a master at odds with its
// own readings of this boot, or a master that was set (seen so twice).
bool master_holds_against_system(context *c, const char *shown) {
  const keeper_state *s = c->in->state;
  step_plan *plan = c->plan;
  double off = c->master.time - c->system.time;
  double allowed = agreement_allowed(&c->master, &c->system);
  if (s->master_jump_pending && magnitude(off - s->master_jump_offset) <= allowed) {
    plan->master = master_judgement::confirmed;
    plan->next.master_jump_pending = false;
    add_message(plan, report_level::notice,
                "%s is %+.3f s off the system clock again: it was set, not a glitch",
                c->in->config->master, off);
    return true;
  }
  bool course_sides_with_system =
      claims_agree(&c->course, &c->system) && !claims_agree(&c->course, &c->master);
  bool course_silent = !c->course.known && s->anchor.kind == anchor_master;
  if (!course_sides_with_system && !course_silent) {
    return true;  // the drifter sides with the master: the system clock was moved
  }
  plan->next.master_jump_pending = true;
  plan->next.master_jump_offset = off;
  plan->next.master_jump_at = c->master.time;
  if (course_sides_with_system) {
    refuse_master(c, master_judgement::jump,
                  "%s, %+.3f s off the system clock and %+.3f s off %s on its course, which "
                  "agree (a jump)",
                  shown, off, c->master.time - c->course.time, c->in->config->drifter);
  } else {
    refuse_master(c, master_judgement::inconsistent,
                  "%s, %+.3f s off its own readings of this boot (%.3f s allowed)", shown, off,
                  allowed);
  }
  return false;
}

// What the master's reading alone says of it: absent, unreadable, no time,
// outside the bounds, or believed (within them). Both the whole decision and
// a boot's early set judge it so.
master_judgement screen_master(const observation *o, const time_bounds *bounds, double build_time) {
  if (!o->master.asked) {
    return master_judgement::absent;
  }
  if (!o->master.ticked) {
    return master_judgement::unreadable;
  }
  if (!rtc_fields_possible(&o->master.fields)) {
    return master_judgement::no_time;
  }
  switch (judge_bounds(bounds, build_time, o->master.time)) {
    case bound_verdict::before_build:
      return master_judgement::before_build;
    case bound_verdict::beyond_span:
      return master_judgement::beyond_span;
    case bound_verdict::before_certain:
      return master_judgement::before_certain;
    case bound_verdict::within:
      break;
  }
  return master_judgement::believed;
}

void judge_master(context *c) {
  const observation *o = c->in->seen;
  const keeper_config *config = c->in->config;
  step_plan *plan = c->plan;
  const char *shown = c->master_shown;
  char *when = c->when;
  master_judgement screened = screen_master(o, &c->bounds, c->in->build_time);
  plan->master = screened;
  c->master = {};
  switch (screened) {
    case master_judgement::absent:
      return;
    case master_judgement::unreadable:
      add_message(plan, report_level::warning,
                  "%s is there but cannot be read (%s); going on without it", config->master,
                  o->master.failure);
      return;
    case master_judgement::no_time:
      refuse_master(c, screened, "no time (%s)", shown);
      return;
    case master_judgement::before_build:
      refuse_master(c, screened, "%s, before this program was built (%s)", shown,
                    format_utc(c->in->build_time, when, sizeof c->when));
      return;
    case master_judgement::beyond_span:
      refuse_master(c, screened, "%s, %s %s", shown, beyond_span_words,
                    format_utc(c->bounds.earliest, when, sizeof c->when));
      return;
    case master_judgement::before_certain:
      c->master = {true, o->master.time, read_noise_seconds};
      if (!claims_agree(&c->master, &c->course)) {
        refuse_master(c, screened, "%s, before %s, %s for certain", shown,
                      format_utc(c->bounds.earliest, when, sizeof c->when), newest_known);
        c->master.known = false;
        return;
      }
      plan->master = master_judgement::over_floor;
      add_message(plan, report_level::warning,
                  "%s shows %s, before %s, and %s on its course agrees: that time was wrong",
                  config->master, shown, format_utc(c->bounds.earliest, when, sizeof c->when),
                  config->drifter);
      return;
    case master_judgement::believed:
    case master_judgement::jump:
    case master_judgement::inconsistent:
    case master_judgement::confirmed:
    case master_judgement::over_floor:
      break;
  }
  c->master = {true, o->master.time, read_noise_seconds};
  // Only a system clock set from the master is a vote of its own: one set
  // from the drifter's reckoning would side with the drifter twice.
  if (c->system.known && c->in->state->anchor.kind == anchor_master) {
    c->master_contradicts_system = !claims_agree(&c->master, &c->system);
    if (!c->master_contradicts_system) {
      plan->next.master_jump_pending = false;
    } else if (!master_holds_against_system(c, shown)) {
      c->master.known = false;
    }
  }
}

// ---- the drifter -----------------------------------------------------------------

bool judge_drifter_reading(context *c) {
  const observation *o = c->in->seen;
  step_plan *plan = c->plan;
  if (!o->drifter.ticked) {
    plan->drifter = drifter_judgement::unreadable;
    add_message(plan, report_level::error, "cannot read %s: %s", c->in->config->drifter,
                o->drifter.failure);
    raise_status(plan, exit_failed);
    return false;
  }
  if (!rtc_fields_possible(&o->drifter.fields)) {
    plan->drifter = drifter_judgement::no_time;
    add_message(plan, report_level::error, "%s shows no time (%s); it is not used",
                c->in->config->drifter, c->drifter_shown);
    raise_status(plan, exit_failed);
    return false;
  }
  return true;
}

// The drifter shows a time before its own reading at the newest measurement:
// it was reset or set back (true time does not go back).
bool behind_last_measurement(const keeper_state *s, double reading) {
  const drift_point *newest = newest_point(&s->history);
  return newest && reading < newest->at + newest->offset - 1.0;
}

// Points at or after `time` go: a believed clock shows them wrong.
int drop_points_from(drift_history *h, double time) {
  int kept = h->count;
  while (kept > 0 && h->points[kept - 1].at >= time) {
    --kept;
  }
  int dropped = h->count - kept;
  h->count = kept;
  return dropped;
}

void add_point(step_plan *plan, const drift_point *point, const run_clocks *now) {
  if (history_add(&plan->next.history, point)) {
    plan->points_added++;
    plan->next.drifter_known = true;
    restart_up_count(&plan->next, now);
  }
}

// A measurement against the believed master.
void measure_drifter(context *c) {
  const keeper_state *s = c->in->state;
  const drift_estimate *e = c->in->estimate;
  const keeper_config *config = c->in->config;
  step_plan *plan = c->plan;
  double t = c->master.time;
  run_clocks now = clocks_at(c, t);
  double up = up_since_newest_point(s, &now);
  plan->offset = c->reading - t;
  drift_history *h = &plan->next.history;
  plan->points_dropped = drop_points_from(h, t);
  if (plan->points_dropped > 0) {
    char *when = c->when;
    add_message(plan, report_level::warning,
                "%d measurements from %s on are dropped: %s shows an earlier time",
                plan->points_dropped, format_utc(t, when, sizeof c->when), config->master);
  }
  int segment = history_newest_segment(h);
  drift_point point = {t, plan->offset, segment < 0 ? 0 : segment, up};
  const char *shown = c->drifter_shown;
  double residual = 0.0;
  double allowed = 0.0;
  bool on_course = course_deviation(e, &point, &residual, &allowed) && !is_foreign_write(e, &point);
  if (!s->drifter_known || segment < 0) {
    plan->drifter = drifter_judgement::no_course;
  } else if (behind_last_measurement(s, c->reading)) {
    plan->drifter = drifter_judgement::lost_time;
    add_message(plan, report_level::warning,
                "%s shows a time before the last sync (%s): it stopped or was reset",
                config->drifter, shown);
  } else if (plan->points_dropped == 0 && (!e->fitted || on_course)) {
    // On its course, or no course yet to be off (one point): the segment goes on.
    plan->drifter = drifter_judgement::on_course;
  } else if (plan->points_dropped == 0 && residual < -allowed &&
             plan->offset < -lost_time_seconds) {
    plan->drifter = drifter_judgement::lost_time;
    add_message(plan, report_level::warning,
                "%s is %.3f s behind the course of its drift (%.3f s allowed): it stopped or "
                "lost time; a new segment starts",
                config->drifter, -residual, allowed);
  } else {
    plan->drifter = drifter_judgement::off_course;
    add_message(plan, report_level::notice,
                "%s is %.6f s off the course of its drift (%.6f s allowed): set by another "
                "(hwclock --systohc, the 11-minute mode?); a new segment starts",
                config->drifter, residual, allowed);
  }
  if (plan->drifter == drifter_judgement::lost_time) {
    raise_status(plan, exit_not_vouched);
  }
  if (plan->drifter != drifter_judgement::on_course) {
    plan->new_segment = true;
    point.segment = segment + 1;
  }
  add_point(c->plan, &point, &now);
  if (magnitude(plan->offset) > drifter_write_bound_seconds) {
    plan->write_drifter = true;
    plan->write_master_second = t;
    plan->write_master_raw = c->raw;
  }
}

// ---- the system clock -------------------------------------------------------------

void left_alone_for_ntp(context *c) {
  if (c->in->step == step_kind::boot) {
    add_message(c->plan, report_level::info,
                "the system clock is left alone: an NTP client has it (%+.3f s off)",
                c->wall - (c->plan->set_time));
  }
}

void plan_set(context *c, double time, const char *from) {
  step_plan *plan = c->plan;
  plan->change = system_change::set;
  plan->set_time = time;
  plan->set_raw = c->raw;
  plan->system_before = c->wall;
  plan->set_from = from;
}

// The system clock to `time` at the moment: set at a boot, kept while up.
void keep_system_clock(context *c, double time, const char *from) {
  step_plan *plan = c->plan;
  plan->set_time = time;
  if (c->ntp_keeps) {
    left_alone_for_ntp(c);
    return;
  }
  if (c->in->step == step_kind::boot) {
    plan_set(c, time, from);
    return;
  }
  double error = c->wall - time;
  switch (decide_clock_action(error)) {
    case clock_action::step:
      plan_set(c, time, from);
      break;
    case clock_action::slew:
      plan->change = system_change::slew;
      plan->slew_seconds = -error;
      break;
    case clock_action::leave:
      break;
  }
}

void learn_from_master(context *c) {
  step_plan *plan = c->plan;
  clock_anchor reading = {anchor_master, 0, c->master.time, c->raw, c->master.sigma};
  if (c->in->step == step_kind::boot || plan->master == master_judgement::confirmed) {
    // A new baseline: the raw clock began again, or the master was set.
    plan->next.anchor = reading;
    return;
  }
  double error_ppm = 0.0;
  frequency_outcome outcome = learn_frequency(&plan->next, &reading, &error_ppm);
  if (outcome == frequency_outcome::out_of_range) {
    add_message(plan, report_level::warning,
                "the system clock runs more than %.0f ppm off %s; corrected by %.0f ppm only",
                max_frequency_ppm, c->in->config->master, max_frequency_ppm);
  }
  bool learnt = outcome == frequency_outcome::learnt || outcome == frequency_outcome::out_of_range;
  if (learnt && plan->next.frequency_ppm != c->in->state->frequency_ppm) {
    plan->apply_frequency = true;
  }
}

void raise_certain(step_plan *plan, double time) {
  if (time > plan->next.certain_at) {
    plan->next.certain_at = time;
    plan->certain_raised = true;
  }
}

void with_master(context *c) {
  step_plan *plan = c->plan;
  const keeper_config *config = c->in->config;
  plan->believed = believed_clock::master;
  double t = c->master.time;
  bool course_agrees = claims_agree(&c->master, &c->course);
  if (plan->master == master_judgement::over_floor) {
    plan->next.certain_at = 0.0;
  }
  snprintf(plan->set_why, sizeof plan->set_why, "%s", master_set_why);
  keep_system_clock(c, t, config->master);
  learn_from_master(c);
  if (c->drifter_ok) {
    measure_drifter(c);
  }
  plan->next.master_seen_at = t;
  bool system_agrees = c->system.known && !c->master_contradicts_system;
  if (course_agrees || system_agrees) {
    raise_certain(plan, t);
  }
  if (plan->points_added == 0) {
    run_clocks now = clocks_at(c, t);
    note_run(&plan->next, &now);
  }
}

// The floor: the newest moment the keeper knew. The system clock is set no
// earlier.
double floor_time(const context *c) {
  const keeper_state *s = c->in->state;
  double floor = c->bounds.earliest;
  const drift_point *newest = newest_point(&s->history);
  if (newest && newest->at > floor) {
    floor = newest->at;
  }
  return s->last_run_at > floor ? s->last_run_at : floor;
}

void hold_at_floor(context *c, double floor) {
  step_plan *plan = c->plan;
  plan->next.drifter_known = false;
  raise_status(plan, exit_not_vouched);
  if (c->ntp_keeps || c->wall >= floor) {
    return;
  }
  plan->believed = believed_clock::floor;
  snprintf(plan->set_why, sizeof plan->set_why, "%s", newest_known);
  plan_set(c, floor, nullptr);
}

// While up a drifter that the keeper's system clock contradicts was set or
// stopped: measured against the system clock, it starts a new segment.
void rebase_on_system_clock(context *c) {
  step_plan *plan = c->plan;
  const keeper_config *config = c->in->config;
  double off = c->course.time - c->system.time;
  double allowed = agreement_allowed(&c->course, &c->system);
  bool behind = off < 0;
  plan->drifter = behind ? drifter_judgement::lost_time : drifter_judgement::off_course;
  add_message(plan, behind ? report_level::warning : report_level::notice,
              "%s is %+.3f s off its course by the system clock (%.3f s allowed): %s; "
              "measured against the system clock, a new segment starts",
              config->drifter, off, allowed, behind ? "it stopped or was reset" : "set by another");
  if (behind) {
    raise_status(plan, exit_not_vouched);
  }
  plan->believed = believed_clock::system_clock;
  plan->new_segment = true;
  run_clocks now = clocks_at(c, c->system.time);
  drift_point point = {c->system.time, c->reading - c->system.time,
                       history_newest_segment(&plan->next.history) + 1,
                       up_since_newest_point(c->in->state, &now)};
  add_point(c->plan, &point, &now);
}

void from_course(context *c) {
  step_plan *plan = c->plan;
  const keeper_config *config = c->in->config;
  const keeper_state *s = c->in->state;
  if (c->system.known && !claims_agree(&c->course, &c->system)) {
    rebase_on_system_clock(c);
    return;
  }
  double floor = floor_time(c);
  // Behind the newest certain moment by more than the reckoning's own doubt.
  bool before_certain =
      c->course.time + agreement_allowed(&c->course, &c->course) < c->bounds.earliest;
  if (behind_last_measurement(s, c->reading) || before_certain) {
    plan->drifter = drifter_judgement::lost_time;
    add_message(plan, report_level::warning,
                "%s shows a time before the last sync (%s): it stopped or was reset",
                config->drifter, c->drifter_shown);
    hold_at_floor(c, floor);
    return;
  }
  plan->drifter = drifter_judgement::on_course;
  plan->believed = believed_clock::drifter_on_course;
  const drift_estimate *e = c->in->estimate;
  if (c->system.known && !e->usable) {
    // While up, with no drift measured yet, the drifter reckoned by its last
    // offset and the system clock the keeper set both carry a rate no one has
    // measured since: moving one to follow the other gains nothing.
    plan->believed = believed_clock::system_clock;
    run_clocks now = clocks_at(c, c->system.time);
    note_run(&plan->next, &now);
    return;
  }
  if (e->usable) {
    snprintf(plan->set_why, sizeof plan->set_why,
             ", %.6f s taken off for a drift of %.6f s a day (within %.3f s)", c->taken_off,
             e->drift, c->course.sigma);
  } else {
    snprintf(plan->set_why, sizeof plan->set_why,
             ", %.6f s taken off (the last measured offset; no drift measured yet)", c->taken_off);
  }
  keep_system_clock(c, c->course.time, config->drifter);
  if (c->in->step == step_kind::boot && plan->change == system_change::set) {
    // This boot's clock comes from the drifter's reckoning, with its doubt.
    plan->next.anchor = {anchor_drifter, c->in->estimate->segment, c->course.time, c->raw,
                         c->course.sigma};
  }
  run_clocks now = clocks_at(c, c->course.time);
  note_run(&plan->next, &now);
}

void from_drifter_as_is(context *c) {
  step_plan *plan = c->plan;
  const keeper_config *config = c->in->config;
  const char *shown = c->drifter_shown;
  char *when = c->when;
  plan->drifter = drifter_judgement::no_course;
  double floor = floor_time(c);
  if (c->reading < floor) {
    plan->drifter = drifter_judgement::lost_time;
    add_message(plan, report_level::warning, "%s shows %s, before %s, %s: it stopped or was reset",
                config->drifter, shown, format_utc(floor, when, sizeof c->when), newest_known);
    hold_at_floor(c, floor);
    return;
  }
  if (c->reading > c->bounds.latest) {
    add_message(plan, report_level::warning, "%s shows %s, %s %s: it is not used", config->drifter,
                shown, beyond_span_words, format_utc(c->bounds.earliest, when, sizeof c->when));
    raise_status(plan, exit_not_vouched);
    return;
  }
  if (c->in->step != step_kind::boot) {
    return;
  }
  add_message(plan, report_level::warning,
              "no vouched sync: the system clock is set from %s as it is", config->drifter);
  raise_status(plan, exit_not_vouched);
  plan->believed = believed_clock::drifter_as_is;
  snprintf(plan->set_why, sizeof plan->set_why, " (as it is)");
  keep_system_clock(c, c->reading, config->drifter);
}

void without_master(context *c) {
  step_plan *plan = c->plan;
  const keeper_state *s = c->in->state;
  if (!c->drifter_ok) {
    if (c->in->step == step_kind::boot) {
      add_message(plan, report_level::error, "the system clock is left alone");
    }
    return;
  }
  if (s->drifter_known && s->history.count > 0) {
    from_course(c);
  } else {
    from_drifter_as_is(c);
  }
}

}  // namespace

void decide_master_alone(const decide_input *in, master_alone_plan *plan) {
  const observation *o = in->seen;
  *plan = master_alone_plan{};
  plan->outcome = master_alone::needs_drifter;
  time_bounds bounds = bounds_for(in->build_time, in->state->certain_at);
  plan->master = screen_master(o, &bounds, in->build_time);
  if (plan->master != master_judgement::believed) {
    return;
  }
  // The same test as decide_step's, on the same reading: the step with both
  // clocks then plans the very set made here.
  double wall = o->master.wall;
  if (ntp_keeps_clock(in, &bounds, wall)) {
    plan->outcome = master_alone::left_to_ntp;
    return;
  }
  plan->outcome = master_alone::sets;
  plan->set_time = o->master.time;
  plan->set_raw = o->master.raw;
  plan->system_before = wall;
  plan->set_from = in->config->master;
  plan->set_why = master_set_why;
}

void decide_step(const decide_input *in, step_plan *plan) {
  const observation *o = in->seen;
  *plan = step_plan{};
  plan->next = *in->state;
  plan->believed = believed_clock::none;
  plan->status = exit_done;
  context c = {};
  c.in = in;
  c.plan = plan;
  c.bounds = bounds_for(in->build_time, in->state->certain_at);
  bool master_ticked = o->master.ticked;
  c.raw = master_ticked ? o->master.raw : o->drifter.raw;
  c.wall = master_ticked ? o->master.wall : o->drifter.wall;
  c.ntp_keeps = ntp_keeps_clock(in, &c.bounds, c.wall);
  describe_fields(&o->master.fields, c.master_shown, sizeof c.master_shown);
  describe_fields(&o->drifter.fields, c.drifter_shown, sizeof c.drifter_shown);
  c.drifter_ok = judge_drifter_reading(&c);
  if (c.drifter_ok) {
    c.reading = master_ticked ? drifter_time_at_master_tick(o) : o->drifter.time;
  }
  reckon_course(&c);
  claim_system_clock(&c);
  judge_master(&c);
  if (c.master.known) {
    with_master(&c);
  } else {
    without_master(&c);
  }
  if (in->step == step_kind::boot) {
    bool vouched = plan->believed == believed_clock::master ||
                   plan->believed == believed_clock::drifter_on_course;
    if (plan->change != system_change::set || !vouched) {
      // The system clock is not the keeper's in this boot: no claim of it later.
      plan->next.anchor.kind = anchor_none;
    }
    plan->apply_frequency = !c.ntp_keeps && plan->next.frequency_learnt;
  }
}

bool decide_read_back(const decide_input *in, const observation *seen, step_plan *plan) {
  const keeper_config *config = in->config;
  bool measured = seen->master.ticked && seen->drifter.ticked &&
                  rtc_fields_possible(&seen->master.fields) &&
                  rtc_fields_possible(&seen->drifter.fields);
  // The same master going on: its time then plus the raw time since.
  double since = seen->master.raw - plan->write_master_raw;
  if (measured && magnitude(seen->master.time - (plan->write_master_second + since)) > 2.0) {
    measured = false;
  }
  if (!measured) {
    plan->next.drifter_known = false;
    add_message(plan, report_level::error,
                "%s was written from %s but cannot be measured now; not reckoned from until it is",
                config->drifter, config->master);
    raise_status(plan, exit_failed);
    return false;
  }
  double offset = drifter_time_at_master_tick(seen) - seen->master.time;
  drift_point point = {seen->master.time, offset, history_newest_segment(&plan->next.history) + 1,
                       since};
  run_clocks now = {seen->master.time + (seen->raw_now - seen->master.raw), seen->raw_now,
                    seen->boot_now};
  add_point(plan, &point, &now);
  plan->next.drifter_known = true;
  add_message(plan, report_level::notice, "wrote %s from %s: it was %.6f s ahead, now %.6f s",
              config->drifter, config->master, plan->offset, offset);
  return true;
}
