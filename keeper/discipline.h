// Keeping the system clock right while the device is up, when no NTP client
// has it: each periodic step compares it with the best time there is (the
// master, else the drifter reckoned through its drift) and
// - leaves it alone within slew_bound_seconds (below what one comparison can
//   tell: an RTC read is good to about a millisecond);
// - slews it (adjtime) up to step_bound_seconds: the kernel slews at 500 ppm,
//   so 0.1 s is gone in 200 s, well inside the hour to the next step;
// - steps it beyond, so that it is never further off than that after a step
//   (the goal while up is a tenth of a second).
// And it learns the oscillator's frequency error, so that the clock stays
// right between steps: over CLOCK_MONOTONIC_RAW (which no slew, step or
// frequency correction touches) against the master's elapsed time since an
// anchor, the master's time at boot or at the first step that saw it since.
// Only the master's: a drifter reckoned through an estimate that is off, or
// taken as it is, runs at a rate of its own, which would be learnt as the
// oscillator's. Without the master the learnt correction stays, and the
// hourly comparison with the reckoned drifter takes care of the rest.
#pragma once

#include "keeper_state.h"

constexpr double slew_bound_seconds = 0.001;
constexpr double step_bound_seconds = 0.1;
// A frequency is learnt only when the baseline pins it to within this: the
// two reference readings' errors over the raw time between them (two reads
// of 2 ms over 800 s; 5 ppm leave 18 ms in an hour, and the baseline grows).
constexpr double frequency_error_limit_ppm = 5.0;
// The kernel takes no more; an oscillator further off is broken.
constexpr double max_frequency_ppm = 500.0;
// A baseline whose reference and raw elapsed times differ by more than this
// spans a reboot (the raw clock starts again) or a reference that jumped.
constexpr double max_rate_mismatch = 1e-3;

enum class clock_action { leave, slew, step };
// What to do about a system clock `error` seconds ahead of the reference.
clock_action decide_clock_action(double error);

enum class frequency_outcome {
  anchored,      // no usable baseline: the reference is the new anchor
  waiting,       // baseline too short or uncertain yet
  learnt,        // the state holds the new correction
  out_of_range,  // learnt, beyond max_frequency_ppm: held at the limit
};

// Learns from the anchor in `state` and the master's reading `now` (an
// anchor_master record); updates the anchor and the state's frequency;
// `error_ppm` receives the baseline's uncertainty.
frequency_outcome learn_frequency(keeper_state *state, const clock_anchor *now, double *error_ppm);
