// The step's decisions without the simulator: one look at the clocks, the
// state and the estimate in, the plan out. One row per fault the keeper
// must weather, with the figures it meets on devices.
#include "decide.h"

#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <string>

#include "rtc_clock.h"
#include "trust.h"

namespace {

// The build's time in these worlds: 2023-11-14 00:00:00 UTC.
constexpr double built = 1699920000.0;
// The newest measurement of a measured history.
constexpr double start = 1700000000.0;
constexpr double hour = 3600.0;
constexpr double day = 86400.0;
// The drifter gains 2.5 s a day.
constexpr double drift_per_day = 2.5;

keeper_config names() {
  keeper_config c = {};
  strcpy(c.drifter, "/dev/rtc0");
  strcpy(c.master, "/dev/rtc1");
  strcpy(c.state, "/var/lib/clockdrift/rtcsync");
  strcpy(c.run_dir, "/run");
  return c;
}

// `hours` of hourly measurements ending at `newest`.
void measured(keeper_state *s, double hours, double newest) {
  for (int i = 0; i <= static_cast<int>(hours); ++i) {
    double at = newest - hour * (hours - i);
    drift_point p = {at, 0.3 + drift_per_day * (at - start) / day, 0, i ? hour : -1.0};
    history_add(&s->history, &p);
  }
  s->drifter_known = true;
}

// A reading of `time` (fractional) at the raw moment `raw`: the RTC shows the
// whole second, its tick came the fraction earlier.
clock_reading reading_of(double time, double raw, double wall) {
  clock_reading r = {};
  r.asked = true;
  r.ticked = true;
  double whole = std::floor(time);
  epoch_to_rtc_time(static_cast<epoch_seconds>(whole), &r.fields);
  r.time = whole;
  r.raw = raw - (time - whole);
  r.wall = wall - (time - whole);
  return r;
}

enum class history { none, one_point, two_hours, a_day };
enum class master_shows { absent, unreadable, no_time, shifted, at };

struct world {
  step_kind step = step_kind::boot;
  history measured_for = history::a_day;
  bool drifter_known = true;
  double delay = day;  // true time after the newest measurement
  master_shows master = master_shows::shifted;
  double master_value = 0;   // shift off true time, or the time itself
  double drifter_shift = 0;  // off its course
  bool drifter_read = true;
  double drifter_at = 0;       // when set: the drifter shows this, whatever its course
  bool keepers_clock = false;  // while up: the keeper set the system clock in this boot
  bool from_drifter = false;   // ... from the drifter's reckoning
  double system_shift = 0;     // the system clock off true time, when it is the keeper's
  bool ntp = false;
  double certain_at = 0;
  double jump_pending = 0;  // a refused jump of this size is pending
};

struct made {
  keeper_config config;
  keeper_state state;
  drift_estimate estimate;
  observation seen;
  double true_time;
};

constexpr double raw_at_tick = 50000.0;

void make(const world &w, made *m) {
  m->config = names();
  initial_keeper_state(&m->state);
  keeper_state *s = &m->state;
  if (w.measured_for != history::none) {
    double hours = w.measured_for == history::a_day       ? 24
                   : w.measured_for == history::two_hours ? 2
                                                          : 0;
    measured(s, hours, start);
  }
  s->drifter_known = w.drifter_known && w.measured_for != history::none;
  s->certain_at = w.certain_at;
  fit_drift(&s->history, &m->estimate);
  double t = start + w.delay;
  m->true_time = t;
  // A boot starts at 1970; an NTP client has set it right.
  double wall = w.keepers_clock || w.ntp ? t + w.system_shift : raw_at_tick;
  if (w.keepers_clock) {
    // The boot step set it an hour and a half ago, the last step was an hour ago.
    // It learnt the oscillator's frequency (0 ppm off) since.
    s->anchor = {anchor_master, 0, t - 1.5 * hour, raw_at_tick - 1.5 * hour, read_noise_seconds};
    s->frequency_learnt = true;
    if (w.from_drifter) s->anchor.kind = anchor_drifter;
    s->last_run_at = t - hour;
    s->last_run_raw = raw_at_tick - hour;
    s->last_run_boot = (t - hour) - (raw_at_tick - hour);
  }
  if (w.jump_pending != 0) {
    s->master_jump_pending = true;
    s->master_jump_offset = w.jump_pending;
    s->master_jump_at = t - hour;
  }
  observation *o = &m->seen;
  *o = observation{};
  o->discipline_known = true;
  o->ntp_has_clock = w.ntp;
  o->raw_now = raw_at_tick + 1.0;
  o->boot_now = o->raw_now;
  o->wall_now = wall + 1.0;
  switch (w.master) {
    case master_shows::absent:
      break;
    case master_shows::unreadable:
      o->master.asked = true;
      strcpy(o->master.failure, "cannot be read: Input/output error");
      break;
    case master_shows::no_time:
      o->master = reading_of(t, raw_at_tick, wall);
      o->master.fields.tm_mday = 0;
      break;
    case master_shows::shifted:
      o->master = reading_of(t + w.master_value, raw_at_tick, wall);
      break;
    case master_shows::at:
      o->master = reading_of(w.master_value, raw_at_tick, wall);
      break;
  }
  double expected = 0.3 + drift_per_day * (t - start) / day;
  double drifter = w.drifter_at != 0 ? w.drifter_at : t + expected + w.drifter_shift;
  o->drifter = reading_of(drifter, raw_at_tick, wall);
  if (!w.drifter_read) {
    o->drifter = clock_reading{};
    o->drifter.asked = true;
    strcpy(o->drifter.failure, "cannot be read: Input/output error");
  }
}

void decide(const made *m, step_kind step, step_plan *plan) {
  decide_input in = {step, &m->seen, &m->state, &m->estimate, &m->config, built};
  decide_step(&in, plan);
}

std::string messages(const step_plan *p) {
  std::string all;
  for (int i = 0; i < p->message_count; ++i) all += std::string(p->messages[i].text) + "\n";
  return all;
}

// True time at a raw moment of the world.
double true_at(const made &m, double raw) { return m.true_time - (raw_at_tick - raw); }

enum class set_to { nothing, true_time, master, floor, drifter_as_is };

struct decide_case {
  const char *name;
  world w;
  believed_clock believed;
  master_judgement master;
  drifter_judgement drifter;
  int status;
  set_to set;
  bool writes;          // the drifter written from the master
  int points;           // points added
  bool segment;         // a new segment starts
  const char *message;  // a part of the messages
};

world w_boot() { return world{}; }
world w_up() {
  world w;
  w.step = step_kind::periodic;
  w.delay = hour;
  w.keepers_clock = true;
  return w;
}

// Each row names the fault and the figures it comes with.
std::vector<decide_case> cases() {
  std::vector<decide_case> c;
  auto add = [&](decide_case row) { c.push_back(row); };
  world w = w_boot();
  add({"a boot with both clocks right", w, believed_clock::master, master_judgement::believed,
       drifter_judgement::on_course, exit_done, set_to::true_time, true, 1, false, ""});
  w = w_boot();
  w.drifter_shift = -5 * hour;
  add({"a drifter stopped 5 h while off", w, believed_clock::master, master_judgement::believed,
       drifter_judgement::lost_time, exit_not_vouched, set_to::true_time, true, 1, true,
       "behind the course of its drift"});
  w = w_boot();
  w.drifter_shift = 2 * hour;
  add({"a drifter written 2 h ahead (local time)", w, believed_clock::master,
       master_judgement::believed, drifter_judgement::off_course, exit_done, set_to::true_time,
       true, 1, true, "set by another"});
  w = w_boot();
  w.drifter_shift = 61 * 60;
  add({"a drifter written 61 min ahead", w, believed_clock::master, master_judgement::believed,
       drifter_judgement::off_course, exit_done, set_to::true_time, true, 1, true,
       "off the course of its drift"});
  w = w_boot();
  w.delay = 400 * day;
  w.drifter_shift = -(8 + drift_per_day) * 400;
  add({"-8 s a day through 400 days in storage", w, believed_clock::master,
       master_judgement::believed, drifter_judgement::lost_time, exit_not_vouched,
       set_to::true_time, true, 1, true, "behind the course of its drift"});
  w = w_boot();
  w.measured_for = history::none;
  w.drifter_known = false;
  w.master = master_shows::at;
  for (double bad : {4084387200.0, 2240611200.0, 4294967295.0}) {
    w.master_value = bad;
    add({"a master far ahead at first contact (2099-06-05, 2041, 2106)", w,
         believed_clock::drifter_as_is, master_judgement::beyond_span, drifter_judgement::no_course,
         exit_not_vouched, set_to::drifter_as_is, false, 0, false, "more than 10 years after"});
  }
  w.master_value = 1577923200.0;
  add({"a master at 2020-01-02 at first contact", w, believed_clock::drifter_as_is,
       master_judgement::before_build, drifter_judgement::no_course, exit_not_vouched,
       set_to::drifter_as_is, false, 0, false, "before this program was built"});
  w = w_boot();
  w.master = master_shows::no_time;
  add({"a master showing day 0", w, believed_clock::drifter_on_course, master_judgement::no_time,
       drifter_judgement::on_course, exit_not_vouched, set_to::true_time, false, 0, false,
       "shows no time"});
  w = w_boot();
  w.master = master_shows::unreadable;
  add({"a master that cannot be read", w, believed_clock::drifter_on_course,
       master_judgement::unreadable, drifter_judgement::on_course, exit_done, set_to::true_time,
       false, 0, false, "is there but cannot be read"});
  w = w_boot();
  w.measured_for = history::two_hours;
  w.delay = hour;
  w.master_value = day;
  add({"a master a day ahead once after 2 h of history, at a boot", w, believed_clock::master,
       master_judgement::believed, drifter_judgement::lost_time, exit_not_vouched, set_to::master,
       true, 1, true, "behind the course"});
  w = w_boot();
  w.master_value = 5 * 60;
  add({"a master set 5 min wrong, only the drifter to say so at a boot", w, believed_clock::master,
       master_judgement::believed, drifter_judgement::lost_time, exit_not_vouched, set_to::master,
       true, 1, true, "behind the course"});
  w = w_boot();
  w.master = master_shows::absent;
  w.drifter_at = 946684800.0;
  add({"a reset drifter with history and no master", w, believed_clock::floor,
       master_judgement::absent, drifter_judgement::lost_time, exit_not_vouched, set_to::floor,
       false, 0, false, "shows a time before the last sync"});
  w.drifter_known = false;
  add({"the same at the next boot: marked unknown", w, believed_clock::floor,
       master_judgement::absent, drifter_judgement::lost_time, exit_not_vouched, set_to::floor,
       false, 0, false, "it stopped or was reset"});
  w = w_boot();
  w.measured_for = history::none;
  w.master = master_shows::absent;
  w.drifter_at = 946684800.0;
  add({"a drifter at 2000 without history or master", w, believed_clock::floor,
       master_judgement::absent, drifter_judgement::lost_time, exit_not_vouched, set_to::floor,
       false, 0, false, "before 2023-11-14 00:00:00.000 UTC"});
  w.drifter_at = 0.5;
  add({"a drifter at 1970 without history or master", w, believed_clock::floor,
       master_judgement::absent, drifter_judgement::lost_time, exit_not_vouched, set_to::floor,
       false, 0, false, "it stopped or was reset"});
  w = w_up();
  w.master_value = 59 * 60;
  add({"while up a master 59 min ahead, system clock and drifter agreeing", w,
       believed_clock::drifter_on_course, master_judgement::jump, drifter_judgement::on_course,
       exit_not_vouched, set_to::nothing, false, 0, false, "(a jump)"});
  w.master_value = 3;
  add({"while up a master 3 s ahead once", w, believed_clock::drifter_on_course,
       master_judgement::jump, drifter_judgement::on_course, exit_not_vouched, set_to::nothing,
       false, 0, false, "(a jump)"});
  w.master_value = 59 * 60;
  w.jump_pending = 59 * 60;
  add({"the same 59 min seen again: it was set", w, believed_clock::master,
       master_judgement::confirmed, drifter_judgement::lost_time, exit_not_vouched, set_to::master,
       true, 1, true, "it was set, not a glitch"});
  w = w_up();
  w.drifter_known = false;
  w.master_value = 10;
  add({"while up a master 10 s off its own readings, no course to judge", w, believed_clock::none,
       master_judgement::inconsistent, drifter_judgement::no_course, exit_not_vouched,
       set_to::nothing, false, 0, false, "off its own readings of this boot"});
  w = w_up();
  w.drifter_shift = 3;
  w.system_shift = 3;
  w.from_drifter = true;
  add({"while up the drifter's reckoning 3 s off, the system clock set from it: no second vote", w,
       believed_clock::master, master_judgement::believed, drifter_judgement::off_course, exit_done,
       set_to::true_time, true, 1, true, "off the course of its drift"});
  w = w_up();
  w.system_shift = 30;
  add({"while up the system clock moved by another, master and drifter agreeing", w,
       believed_clock::master, master_judgement::believed, drifter_judgement::on_course, exit_done,
       set_to::true_time, false, 1, false, ""});
  w = w_up();
  w.master = master_shows::absent;
  w.drifter_shift = 30;
  add({"while up the drifter written 30 s ahead, no master", w, believed_clock::system_clock,
       master_judgement::absent, drifter_judgement::off_course, exit_done, set_to::nothing, false,
       1, true, "measured against the system clock"});
  w.drifter_shift = -30;
  add({"while up the drifter lost 30 s, no master", w, believed_clock::system_clock,
       master_judgement::absent, drifter_judgement::lost_time, exit_not_vouched, set_to::nothing,
       false, 1, true, "it stopped or was reset"});
  w = w_boot();
  w.measured_for = history::a_day;
  w.certain_at = start;
  w.delay = 2 * hour;
  w.master_value = -3 * hour;
  w.drifter_known = false;
  add({"a master before the newest certain moment", w, believed_clock::drifter_as_is,
       master_judgement::before_certain, drifter_judgement::no_course, exit_not_vouched,
       set_to::drifter_as_is, false, 0, false, "the newest time the keeper knew for certain"});
  w = w_boot();
  w.certain_at = start + 2 * day;
  add({"a wrong certain moment the drifter on its course sides against", w, believed_clock::master,
       master_judgement::over_floor, drifter_judgement::on_course, exit_done, set_to::true_time,
       true, 1, false, "that time was wrong"});
  w = w_boot();
  w.ntp = true;
  add({"an NTP client has the clock at boot: measured, left alone", w, believed_clock::master,
       master_judgement::believed, drifter_judgement::on_course, exit_done, set_to::nothing, true,
       1, false, "an NTP client has it"});
  w = w_boot();
  w.drifter_read = false;
  add({"a drifter that cannot be read", w, believed_clock::master, master_judgement::believed,
       drifter_judgement::unreadable, exit_failed, set_to::true_time, false, 0, false,
       "cannot read /dev/rtc0"});
  w.master = master_shows::absent;
  add({"neither clock", w, believed_clock::none, master_judgement::absent,
       drifter_judgement::unreadable, exit_failed, set_to::nothing, false, 0, false,
       "the system clock is left alone"});
  return c;
}

TEST(Decide, EachFaultHasItsPlan) {
  for (const decide_case &c : cases()) {
    SCOPED_TRACE(c.name);
    made m;
    make(c.w, &m);
    step_plan plan;
    decide(&m, c.w.step, &plan);
    EXPECT_EQ(plan.believed, c.believed);
    EXPECT_EQ(plan.master, c.master);
    EXPECT_EQ(plan.drifter, c.drifter);
    EXPECT_EQ(plan.status, c.status) << messages(&plan);
    EXPECT_EQ(plan.write_drifter, c.writes);
    EXPECT_EQ(plan.points_added, c.points);
    EXPECT_EQ(plan.new_segment, c.segment);
    EXPECT_NE(messages(&plan).find(c.message), std::string::npos) << messages(&plan);
    double floor = std::max(
        {built, m.state.certain_at,
         m.state.history.count ? m.state.history.points[m.state.history.count - 1].at : 0.0});
    switch (c.set) {
      case set_to::nothing:
        EXPECT_NE(plan.change, system_change::set);
        break;
      case set_to::true_time:
        EXPECT_TRUE(plan.change == system_change::set || c.w.step == step_kind::periodic);
        if (plan.change == system_change::set) {
          EXPECT_NEAR(plan.set_time, true_at(m, plan.set_raw), 0.01);
        }
        break;
      case set_to::master:
        ASSERT_EQ(plan.change, system_change::set);
        EXPECT_NEAR(plan.set_time, true_at(m, plan.set_raw) + c.w.master_value, 0.01);
        break;
      case set_to::floor:
        ASSERT_EQ(plan.change, system_change::set);
        EXPECT_EQ(plan.set_from, nullptr);
        EXPECT_DOUBLE_EQ(plan.set_time, floor);
        break;
      case set_to::drifter_as_is:
        ASSERT_EQ(plan.change, system_change::set);
        EXPECT_DOUBLE_EQ(plan.set_time, m.seen.drifter.time + (plan.set_raw - m.seen.drifter.raw));
        break;
    }
    // A refused master enters neither the history nor the frequency.
    if (plan.master != master_judgement::believed && plan.master != master_judgement::confirmed &&
        plan.master != master_judgement::over_floor) {
      EXPECT_EQ(plan.next.frequency_ppm, m.state.frequency_ppm);
      EXPECT_EQ(plan.next.master_seen_at, m.state.master_seen_at);
    }
    // The system clock is never set before the newest moment the keeper knew.
    if (plan.change == system_change::set && plan.master != master_judgement::over_floor) {
      EXPECT_GE(plan.set_time, std::max(built, m.state.certain_at));
    }
  }
}

// A master that shows a time before the newest measurement, which is also the
// newest moment the keeper knew for certain, while the drifter on its course
// shows true time a day later: the master is refused however few points the
// course rests on, and the boot's clock is set no earlier than that moment.
// One point gives no fitted drift, only the offset measured then; it must
// weigh against such a master as a fitted course does.
TEST(Decide, AMasterBeforeTheNewestMeasurementIsRefusedWhateverTheHistory) {
  for (history h : {history::one_point, history::two_hours, history::a_day}) {
    world w = w_boot();
    w.measured_for = h;
    w.certain_at = start;
    w.master = master_shows::at;
    w.master_value = start - hour;
    made m;
    make(w, &m);
    const int points = m.state.history.count;
    SCOPED_TRACE(std::to_string(points) + " points");
    ASSERT_EQ(m.estimate.fitted, points > 1);
    step_plan plan;
    decide(&m, w.step, &plan);
    EXPECT_EQ(plan.master, master_judgement::before_certain) << messages(&plan);
    EXPECT_NE(plan.believed, believed_clock::master);
    EXPECT_EQ(plan.points_added, 0);
    EXPECT_EQ(plan.points_dropped, 0);
    EXPECT_EQ(plan.next.history.count, points) << "the measurements were dropped";
    EXPECT_FALSE(plan.write_drifter);
    ASSERT_EQ(plan.change, system_change::set);
    EXPECT_GE(plan.set_time, start);
    // The drifter's reckoning: true time, less a day's drift while none is fitted.
    EXPECT_NEAR(plan.set_time, true_at(m, plan.set_raw),
                m.estimate.usable ? 0.5 : drift_per_day + 0.5);
    EXPECT_NE(messages(&plan).find("the newest time the keeper knew for certain"),
              std::string::npos)
        << messages(&plan);
  }
}

// ---- a boot's first pass: the master alone ----------------------------------------

// What the master's reading alone plans at a boot, the drifter not read yet.
void decide_alone(const made *m, master_alone_plan *plan) {
  observation first = m->seen;
  first.drifter = clock_reading{};
  decide_input in = {step_kind::boot, &first, &m->state, &m->estimate, &m->config, built};
  decide_master_alone(&in, plan);
}

struct alone_case {
  const char *name;
  world w;
  master_alone outcome;
  master_judgement master;
};

TEST(DecideMasterAlone, OnlyAMasterWithinTheBoundsSetsTheClockBeforeTheDrifterIsRead) {
  std::vector<alone_case> rows;
  world w = w_boot();
  rows.push_back({"a master within the bounds", w, master_alone::sets, master_judgement::believed});
  w.master_value = 500.0;  // off the drifter's course: believed whatever the drifter shows
  rows.push_back({"a master 500 s off the drifter's course", w, master_alone::sets,
                  master_judgement::believed});
  w = w_boot();
  w.ntp = true;
  rows.push_back(
      {"an NTP client has the clock", w, master_alone::left_to_ntp, master_judgement::believed});
  w = w_boot();
  w.master = master_shows::at;
  w.master_value = 1577923200.0;  // 2020-01-02
  rows.push_back({"a master before the build", w, master_alone::needs_drifter,
                  master_judgement::before_build});
  w.master_value = built - 1.0;
  rows.push_back({"a master a second before the build", w, master_alone::needs_drifter,
                  master_judgement::before_build});
  w.master_value = built + plausible_span_seconds + 1.0;
  rows.push_back({"a master a second beyond the span after the build", w,
                  master_alone::needs_drifter, master_judgement::beyond_span});
  w.master_value = 4294967295.0;  // 2106
  rows.push_back(
      {"a master at 2106", w, master_alone::needs_drifter, master_judgement::beyond_span});
  w = w_boot();
  w.certain_at = start + 2 * day;  // the drifter on its course sides against it
  rows.push_back({"a master before a wrong certain moment", w, master_alone::needs_drifter,
                  master_judgement::before_certain});
  w = w_boot();
  w.certain_at = start;
  w.delay = 2 * hour;
  w.master_value = -3 * hour;
  rows.push_back({"a master before the newest certain moment", w, master_alone::needs_drifter,
                  master_judgement::before_certain});
  w = w_boot();
  w.master = master_shows::no_time;
  rows.push_back(
      {"a master showing day 0", w, master_alone::needs_drifter, master_judgement::no_time});
  w.master = master_shows::unreadable;
  rows.push_back({"a master that cannot be read", w, master_alone::needs_drifter,
                  master_judgement::unreadable});
  w.master = master_shows::absent;
  rows.push_back({"no master", w, master_alone::needs_drifter, master_judgement::absent});
  for (const alone_case &row : rows) {
    SCOPED_TRACE(row.name);
    made m;
    make(row.w, &m);
    master_alone_plan alone;
    decide_alone(&m, &alone);
    EXPECT_EQ(alone.outcome, row.outcome);
    EXPECT_EQ(alone.master, row.master);
    if (alone.outcome == master_alone::sets) {
      EXPECT_NEAR(alone.set_time, true_at(m, alone.set_raw) + row.w.master_value, 0.01);
      EXPECT_DOUBLE_EQ(alone.system_before, m.seen.master.wall);
      EXPECT_STREQ(alone.set_from, "/dev/rtc1");
      EXPECT_STREQ(alone.set_why, " (the master)");
    }
  }
}

// The master alone settles nothing the step with both clocks would settle
// otherwise: where it sets the clock, the whole step plans the very same set
// (so the step's own set is not made twice); where it cannot, the whole step
// does not believe the master as it shows (refused, or rescued by the
// drifter over a wrong certain moment).
TEST(DecideMasterAlone, AgreesWithTheStepOnEveryBootOfTheTable) {
  for (const decide_case &c : cases()) {
    if (c.w.step != step_kind::boot) {
      continue;
    }
    SCOPED_TRACE(c.name);
    made m;
    make(c.w, &m);
    master_alone_plan alone;
    decide_alone(&m, &alone);
    step_plan plan;
    decide(&m, step_kind::boot, &plan);
    switch (alone.outcome) {
      case master_alone::sets:
        EXPECT_EQ(plan.master, master_judgement::believed);
        ASSERT_EQ(plan.change, system_change::set);
        EXPECT_DOUBLE_EQ(plan.set_time, alone.set_time);
        EXPECT_DOUBLE_EQ(plan.set_raw, alone.set_raw);
        EXPECT_DOUBLE_EQ(plan.system_before, alone.system_before);
        EXPECT_STREQ(plan.set_from, alone.set_from);
        EXPECT_STREQ(plan.set_why, alone.set_why);
        break;
      case master_alone::left_to_ntp:
        EXPECT_EQ(plan.master, master_judgement::believed);
        EXPECT_EQ(plan.change, system_change::none);
        break;
      case master_alone::needs_drifter:
        EXPECT_NE(plan.master, master_judgement::believed);
        if (plan.master == master_judgement::over_floor) {
          EXPECT_EQ(alone.master, master_judgement::before_certain);
        } else {
          EXPECT_EQ(alone.master, plan.master);
        }
        break;
    }
  }
}

// The state after a plan, as the next run loads it.
void carry_on(made *m, const step_plan *plan) {
  m->state = plan->next;
  fit_drift(&m->state.history, &m->estimate);
}

TEST(Decide, AWrongMasterBelievedOnceIsMendedAtTheNextGoodContact) {
  world w = w_boot();
  w.measured_for = history::two_hours;
  w.delay = hour;
  w.master_value = day;
  made m;
  make(w, &m);
  step_plan plan;
  decide(&m, step_kind::boot, &plan);
  ASSERT_EQ(plan.master, master_judgement::believed);
  EXPECT_FALSE(plan.certain_raised) << "a master believed alone vouches for nothing";
  carry_on(&m, &plan);
  // The drifter was written a day ahead; the next boot the master is right.
  made next;
  world good = w_boot();
  good.delay = 2 * hour;
  make(good, &next);
  next.state = m.state;
  next.estimate = m.estimate;
  next.seen.drifter = reading_of(next.true_time + day, raw_at_tick, raw_at_tick);
  decide(&next, step_kind::boot, &plan);
  EXPECT_EQ(plan.master, master_judgement::believed);
  EXPECT_EQ(plan.points_dropped, 1) << messages(&plan);
  EXPECT_TRUE(plan.write_drifter);
  EXPECT_NEAR(plan.set_time, next.true_time, 0.01);
  EXPECT_LT(plan.next.history.points[plan.next.history.count - 1].at, next.true_time + 1);
}

TEST(Decide, AMasterThatJumpsOnceLeavesTheFrequencyAlone) {
  world w = w_up();
  w.master_value = 3;
  made m;
  make(w, &m);
  m.state.frequency_learnt = true;
  m.state.frequency_ppm = -40.0;
  step_plan plan;
  decide(&m, step_kind::periodic, &plan);
  ASSERT_EQ(plan.master, master_judgement::jump);
  EXPECT_TRUE(plan.next.master_jump_pending);
  EXPECT_NEAR(plan.next.master_jump_offset, 3.0, 0.01);
  EXPECT_EQ(plan.next.frequency_ppm, -40.0);
  EXPECT_EQ(plan.next.history.count, m.state.history.count);
  // The next reading is right again: believed, the jump forgotten.
  carry_on(&m, &plan);
  m.seen.master = reading_of(m.true_time, raw_at_tick, m.true_time);
  decide(&m, step_kind::periodic, &plan);
  EXPECT_EQ(plan.master, master_judgement::believed) << messages(&plan);
  EXPECT_FALSE(plan.next.master_jump_pending);
  // Learnt from the good readings: the world's oscillator is right (a 3 s jump
  // over the 1.5 h baseline would have been 555 ppm).
  EXPECT_NEAR(plan.next.frequency_ppm, 0.0, 5.0);
}

TEST(Decide, TheCertainMomentRisesOnlyOnTwoClocksAgreeing) {
  made m;
  make(w_boot(), &m);
  step_plan plan;
  decide(&m, step_kind::boot, &plan);
  EXPECT_TRUE(plan.certain_raised);
  EXPECT_NEAR(plan.next.certain_at, m.true_time, 0.01);
  world alone = w_boot();
  alone.drifter_shift = 2 * hour;
  make(alone, &m);
  decide(&m, step_kind::boot, &plan);
  EXPECT_FALSE(plan.certain_raised);
  EXPECT_EQ(plan.next.certain_at, 0.0);
}

TEST(Decide, A1970ClockIsNoNtpClientsWhateverTheStatusSays) {
  world w = w_boot();
  made m;
  make(w, &m);
  m.seen.ntp_has_clock = true;
  step_plan plan;
  decide(&m, step_kind::boot, &plan);
  ASSERT_EQ(plan.change, system_change::set);
  EXPECT_NEAR(plan.set_time, true_at(m, plan.set_raw), 0.01);
}

TEST(Decide, AtABootThe1970ClockIsNoClaimWhateverTheStateSays) {
  // The last run's records as the keeper's own clock would leave them, and a
  // boot's clock at 1970: the drifter on its course sets it.
  world w = w_up();
  w.step = step_kind::boot;
  w.master = master_shows::absent;
  made m;
  make(w, &m);
  m.seen.drifter.wall = m.seen.drifter.raw;
  m.seen.wall_now = m.seen.raw_now;
  step_plan plan;
  decide(&m, step_kind::boot, &plan);
  EXPECT_EQ(plan.believed, believed_clock::drifter_on_course) << messages(&plan);
  EXPECT_EQ(plan.points_added, 0);
  ASSERT_EQ(plan.change, system_change::set);
  EXPECT_NEAR(plan.set_time, true_at(m, plan.set_raw), 0.01);
  // This boot's clock is the keeper's now, from the drifter's reckoning.
  EXPECT_EQ(plan.next.anchor.kind, anchor_drifter);
}

TEST(Decide, ABootThatDoesNotSetTheClockLeavesNoClaimOfIt) {
  world w = w_boot();
  w.ntp = true;
  made m;
  make(w, &m);
  m.state.anchor = {anchor_master, 0, start, 100.0, read_noise_seconds};
  step_plan plan;
  decide(&m, step_kind::boot, &plan);
  EXPECT_EQ(plan.next.anchor.kind, anchor_none);
  EXPECT_FALSE(plan.apply_frequency);
}

}  // namespace
