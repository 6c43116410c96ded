// Writing the drifter from the master. An RTC begins the second it is set to
// at the moment of the set, so the drifter is set right after the master's
// tick to the second the master shows: the two then tick together but for
// the time since the tick (a few milliseconds), which the read back that
// follows measures.
#pragma once

#include "rtc_clock.h"

// A write later than this after one of the master's ticks (reckoned from
// the tick given) waits for the next one.
constexpr double write_after_tick_seconds = 0.01;

// Sets `device` to the master's second `master_second` plus the whole
// seconds that have passed since the master's tick at raw moment
// `master_tick_raw`. 0, or -1 with errno.
int write_rtc_from_tick(const char *device, epoch_seconds master_second, double master_tick_raw);
