// No clock is believed blindly. A master reading is faulty when
// - its fields are no time (a second, minute, hour, day, month or year out of
//   range, a day beyond its month's end);
// - it lies before earliest_believable_time (a clock whose cell died shows
//   2000-01-01 or 1970) or before the newest measurement (true time does
//   not go back);
// - it contradicts a drifter that is on the course of its drift: the
//   drifter's offset lies off its course by more than the estimate allows
//   (master_agrees), and by more than master_contradiction_seconds. What
//   writes the drifter behind the keeper's back (hwclock --systohc, the
//   kernel's 11-minute mode) writes it from a system clock that this keeper
//   or an NTP client keeps, and a drift adds seconds a day: neither moves
//   the drifter an hour off its course. Closer than that, the drifter is
//   taken to have been written (a foreign write), not the master to lie.
// A faulty master is reported and sets nothing; the step goes on as without
// it. It is trusted again as soon as a reading passes these checks.
#pragma once

#include <linux/rtc.h>

#include "estimate.h"
#include "rtc_clock.h"

// 2020-01-01 00:00:00 UTC: no clock that this program keeps shows a time
// before it, unless it was reset.
constexpr epoch_seconds earliest_believable_time = 1577836800;
// A master further than this off the drifter's course is faulty.
constexpr double master_contradiction_seconds = 3600.0;

// Whether the record is a time at all.
bool rtc_fields_possible(const rtc_time *time);

enum master_verdict {
  master_trusted,
  master_impossible,  // its fields are no time
  master_too_early,   // before earliest_believable_time
  master_before_measurement,
  master_contradicts_drifter,
};

struct master_evidence {
  const rtc_time *reading;
  epoch_seconds master_time;
  bool drifter_read;    // the drifter gave a tick in the same pass
  bool drifter_known;   // the drifter runs on the newest segment
  double offset;        // drifter minus master, when drifter_read
  double drifter_time;  // the drifter's time at the master's tick
};

int judge_master(const master_evidence *evidence, const drift_history *history,
                 const drift_estimate *estimate);

// A drifter reading that lies before the drifter's own time at the newest
// measurement: the drifter was reset or set back.
bool drifter_before_last_measurement(const drift_history *history, double drifter_time);
