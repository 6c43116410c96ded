// How long the device was up, and how long off, between two measurements.
// An RTC runs at one rate while the device is on and warm and at another
// while it is off and cold, so the drift fit needs both spans. Each run notes
// its true time, its boot (the true time at which the boot began: its time
// less CLOCK_BOOTTIME) and its raw up time (CLOCK_MONOTONIC_RAW). Within one
// boot the raw clock counts the time up: it stands still in a suspend, which
// counts as off. Across boots a new boot's raw time is added; the rest (the
// old boot after its last run, the time the power was off) counts as off.
#pragma once

#include "keeper_state.h"

// What a run's clocks say: true time now (by the clock believed), and
// CLOCK_MONOTONIC_RAW and CLOCK_BOOTTIME now.
struct run_clocks {
  double true_now;
  double raw_now;
  double boot_now;
};

// Two boot starts closer than this are one boot: the true time believed at
// two runs of one boot may differ by a read's error and a step of the clock,
// while a power cycle takes longer than this.
constexpr double same_boot_seconds = 5.0;

// Whether the newest run noted in `state` was in this boot. The kernel's
// clocks decide where they can: within one boot the raw clock, CLOCK_BOOTTIME
// and the time suspended (their difference) never go back (the last, but
// for the kernel's frequency correction and slew: max_rate_mismatch). A new boot that
// has been up longer than the old one was at its last run passes that too:
// then the boot starts by true time must agree within same_boot_seconds, or
// the true time since the last run be shorter than this boot has been up (as
// within one boot whose clock was stepped since; a new boot's is longer).
bool same_boot_as_last_run(const keeper_state *state, const run_clocks *now);

// Seconds the device was up since the newest point, counting this run; never
// more than the true time passed since the point. Negative (unknown) without
// a point, without a run noted since the point, or when the count is unknown.
double up_since_newest_point(const keeper_state *state, const run_clocks *now);

// Notes this run: what up_since_newest_point gives becomes the count (an
// unknown count stays unknown until the next point), and the run's time,
// boot and raw time are kept for the next run.
void note_run(keeper_state *state, const run_clocks *now);

// A point was added at this run: the count starts again from it.
void restart_up_count(keeper_state *state, const run_clocks *now);
