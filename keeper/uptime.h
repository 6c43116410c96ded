// How long the device was up, and how long off, between two measurements.
// An RTC runs at one rate while the device is on and warm and at another
// while it is off and cold, so the drift fit needs both spans. Each run notes
// its boot (the true time at which it began) and its raw up time: within one
// boot the raw clock (which stands still in a suspend) counts the time up;
// across boots a new boot's raw time since its start is added, and the rest,
// after the previous boot's last run, counts as off.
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

// Whether the newest run noted in `state` was in this boot.
bool same_boot_as_last_run(const keeper_state *state, const run_clocks *now);

// Seconds the device was up since the newest point, counting this run; never
// more than the true time passed since the point.
double up_since_newest_point(const keeper_state *state, const run_clocks *now);

// Notes this run: what up_since_newest_point gives becomes the count, and
// the run's boot and raw time are kept for the next run.
void note_run(keeper_state *state, const run_clocks *now);

// A point was added at this run: the count starts again from it.
void restart_up_count(keeper_state *state, const run_clocks *now);
