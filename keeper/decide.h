// What a step does, decided in one place from one look at the clocks, the
// state and the drift estimate: a pure function (no clock, no file, no
// print) that returns a plan, which act.h carries out.
//
// The rule of belief, each reading a claim about true time at the master's
// tick with an uncertainty (trust.h):
// 1. A master outside the bounds, or showing no time, is refused. One before
//    the newest certain moment only is believed when the drifter on its
//    course agrees with it (that moment was wrong: it and the measurements
//    after the master's time go).
// 2. While up, the system clock the keeper set or kept in this boot (no NTP
//    client has it) is a claim of its own. A master it contradicts is
//    refused as a jump when the drifter on its course agrees with the system
//    clock, or when the drifter cannot say (the master then contradicts its
//    own readings of this boot, which the system clock carries on). The
//    jump is kept in the state: the next reading as far off confirms a
//    master that was set, and it is believed.
// 3. Otherwise the master is believed, whatever the drifter alone shows: a
//    drifter off its course is reported, starts a new segment and is
//    written when far off. A refused reading enters neither the history nor
//    the frequency.
// 4. Without a believed master the drifter on its course is reckoned; one
//    behind the newest moment the keeper knew, or behind its course by more
//    than its uncertainty where the keeper's system clock can judge it, lost
//    time: the system clock is set no earlier than that moment and the run
//    says so. While up, a drifter the system clock contradicts is measured
//    against the system clock and starts a new segment.
// The newest certain moment is raised only to a time two clocks agreed on.
#pragma once

#include "config.h"
#include "estimate.h"
#include "keeper_state.h"
#include "observe.h"
#include "report.h"

// The exit statuses.
constexpr int exit_done = 0;
constexpr int exit_failed = 1;  // a clock, the configuration, the state or the lock failed
constexpr int exit_usage = 2;   // a wrong command line
// A clock was refused, the drifter was found to have lost time, or the time
// set could not be vouched for: done, but not quietly.
constexpr int exit_not_vouched = 3;

// A suspend's time is put back into the system clock by the kernel from an
// RTC (to a second, at the RTC's own drift): the system clock's uncertainty
// grows by this share of the suspended time and a second.
constexpr double suspend_uncertainty_rate = 1e-3;
// A drifter with no fitted drift yet is reckoned from its newest offset; it
// may have drifted since at up to this rate (100 ppm: 8.6 s a day, beyond
// any quartz clock the keeper keeps).
constexpr double unfitted_drift_rate = 1e-4;

// The drifter is written from the master only when its offset has left this
// bound. Any offset is corrected for by the reckoning; the bound is for what
// reads the drifter at face value (the kernel at boot, hwclock), which then
// sees it within two seconds. A write costs the step a second (the read back
// waits for the drifter's first tick after it) and starts a new segment, so
// a drift of a few seconds a day needs a write every day or two.
constexpr double drifter_write_bound_seconds = 2.0;

// A drifter behind both its course and true time by more than this lost time
// (it stopped, or was reset); less far behind it was written by another from
// a system clock (hwclock --systohc, the 11-minute mode), which whoever keeps
// it holds within seconds.
constexpr double lost_time_seconds = 60.0;

enum class step_kind { boot, periodic };

enum class believed_clock {
  master,
  drifter_on_course,  // reckoned through its drift
  drifter_as_is,      // no course known: taken as it shows
  system_clock,       // the keeper's own, kept in this boot
  floor,              // the newest moment the keeper knew: no believed clock reaches it
  none,
};

enum class master_judgement {
  absent,          // its node is not there
  unreadable,      // there, but gave no tick
  no_time,         // its fields are no time
  before_build,    // before the program was built
  before_certain,  // before the newest certain moment
  beyond_span,     // more than the plausible span after it
  jump,            // two agreeing clocks contradict it
  inconsistent,    // it contradicts its own readings of this boot
  believed,
  confirmed,   // a jump refused before, seen again: it was set
  over_floor,  // before the newest certain moment, but the drifter agrees
};

enum class drifter_judgement {
  unreadable,
  no_time,
  no_course,  // no course known (first contact, written by something else)
  on_course,
  off_course,  // set by something else: a new segment
  lost_time,   // stopped or reset: a new segment at the next measurement
};

enum class system_change { none, set, slew };

constexpr int plan_message_capacity = 8;
// Room for two device paths of the configuration's length and the figures.
constexpr int plan_message_size = 2 * static_cast<int>(config_path_size) + 400;
struct plan_message {
  report_level level;
  char text[plan_message_size];
};

struct step_plan {
  believed_clock believed;
  master_judgement master;
  drifter_judgement drifter;
  // The system clock: set so that it shows set_time at the raw moment
  // set_raw (it showed system_before then), or slewed by slew_seconds.
  system_change change;
  double set_time;
  double set_raw;
  double system_before;
  const char *set_from;  // the device the time comes from, or null (the floor)
  char set_why[160];     // "(the master)", "(rtc0 reckoned on its course, ...)"
  double slew_seconds;
  bool apply_frequency;  // the state's learnt frequency to the kernel
  // The drifter written from the master's tick.
  bool write_drifter;
  double write_master_second;
  double write_master_raw;
  double offset;  // drifter minus master, when both were read
  int points_added;
  int points_dropped;
  bool new_segment;
  bool certain_raised;
  keeper_state next;  // the state to save
  plan_message messages[plan_message_capacity];
  int message_count;
  int status;
};

struct decide_input {
  step_kind step;
  const observation *seen;
  const keeper_state *state;
  const drift_estimate *estimate;
  const keeper_config *config;  // the clocks' names
  double build_time;
};

void decide_step(const decide_input *in, step_plan *plan);

// At a boot the master's reading is judged as soon as its tick is in, before
// the drifter's is waited for. It settles the system clock by itself when it
// lies within the bounds (trust.h): at a boot no
// system clock of the keeper's can contradict it, and whatever the drifter
// shows, a master within the bounds is believed (rule 3). Any other reading
// leaves the decision to both clocks: one refused leaves the system clock to
// the drifter, one before the newest certain moment alone may be rescued by
// the drifter on its course (rule 1).
enum class master_alone {
  sets,          // the system clock is set from it now
  left_to_ntp,   // an NTP client has the system clock: nothing to set
  needs_drifter  // decided with the drifter's reading, as a step with both
};

struct master_alone_plan {
  master_alone outcome;
  master_judgement master;  // believed, or why its reading alone cannot settle it
  // As in step_plan: the system clock to show set_time at the raw moment
  // set_raw (it showed system_before then).
  double set_time;
  double set_raw;
  double system_before;
  const char *set_from;  // the master's device
  const char *set_why;   // as the step's own plan words it
};

// `in->seen` holds the master's reading, the drifter's not (the first half of
// a boot's pass). Pure, as decide_step; for a boot step only.
void decide_master_alone(const decide_input *in, master_alone_plan *plan);

// After the drifter was written: the read back `seen` starts its new segment
// in plan->next. False (the drifter marked unknown) when it cannot be measured.
bool decide_read_back(const decide_input *in, const observation *seen, step_plan *plan);
