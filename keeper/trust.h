// What any clock's reading may be, and when two readings agree.
//
// Every reading is a claim about true time with an uncertainty (1 sigma).
// Two claims agree when they lie within agreement_sigmas times their summed
// uncertainties plus agreement_floor_seconds of each other: the same rule by
// which a drifter's point lies on its course (estimate.h), seen from either
// side. And no clock, whatever the others show, is believed at a time
// outside the bounds:
// - none before the program was built (keeper_build_time): a clock whose
//   cell died shows 2000-01-01 or 1970;
// - none before the newest moment the keeper knew for certain (two clocks
//   agreeing on it, kept in the state): true time does not go back;
// - none more than plausible_span_seconds after the later of the two: a coin
//   cell lasts about ten years and so does a device, so a first reading
//   further on (2041, 2099, 2106) is far likelier a glitch than the truth. A
//   device that really lives longer crosses the bound on the evidence of two
//   clocks agreeing, which moves the newest certain moment along.
#pragma once

#include <linux/rtc.h>

#include "drift.h"
#include "estimate.h"
#include "rtc_clock.h"

// The build's own time (seconds since the epoch), passed in by the build:
// SOURCE_DATE_EPOCH when set, else the newest commit's time, else the time
// it was configured. The same tree gives the same value.
extern const double keeper_build_time;
constexpr double plausible_span_seconds = 10.0 * 365.25 * seconds_per_day;

constexpr double agreement_sigmas = foreign_write_sigmas;
constexpr double agreement_floor_seconds = foreign_write_floor_seconds;

// Whether the record is a time at all: the one check of a reading's fields.
bool rtc_fields_possible(const rtc_time *time);

struct time_bounds {
  double earliest;
  double latest;
};
// The bounds for a program built at `build_time` that knew `certain_at` for
// certain (0: nothing yet).
time_bounds bounds_for(double build_time, double certain_at);

enum class bound_verdict { within, before_build, before_certain, beyond_span };
bound_verdict judge_bounds(const time_bounds *bounds, double build_time, double time);

// A claim about true time at one moment.
struct time_claim {
  bool known;
  double time;
  double sigma;
};
// How far two claims may lie apart and still agree.
double agreement_allowed(const time_claim *a, const time_claim *b);
bool claims_agree(const time_claim *a, const time_claim *b);
