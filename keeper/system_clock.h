// The system clock: set in-process at a moment measured on CLOCK_MONOTONIC_RAW
// (so the fraction of the second is kept and no sleep is needed), slewed and
// frequency-corrected through adjtimex, and whether an NTP client has it.
#pragma once

// A set is believed only when the clock, read right after, shows what was
// set to within this (the read back; a set that did not happen is far off).
constexpr double set_readback_tolerance_seconds = 0.005;
// Sets made before a clock that reads back off is given up (a busy device
// may preempt the keeper between working out the value and the set).
constexpr int set_attempts = 3;

enum class set_result { done, call_failed, not_taken };

// Sets CLOCK_REALTIME so that it shows `time_at_raw` at the raw moment
// `raw_moment`: the value set is time_at_raw plus the raw time passed since.
// Checks the call's result and reads the clock back, setting again (up to
// set_attempts in all) while the read back is off; `error` receives errno of a
// failed call, `readback_off` how far the last read back was from the value.
set_result set_system_clock_at(double time_at_raw, double raw_moment, int *error,
                               double *readback_off);

struct clock_discipline {
  bool known;            // adjtimex answered
  bool ntp_has_clock;    // STA_UNSYNC clear: an NTP client keeps the clock
  double frequency_ppm;  // the kernel's frequency correction now
};
void query_clock_discipline(clock_discipline *out);

// A slew of `seconds` (positive: the clock is put forward) at the kernel's
// rate, replacing any slew still outstanding. 0, or -1 with errno.
int slew_system_clock(double seconds);
// The kernel's frequency correction, parts per million (the kernel holds it
// within +-500). 0, or -1 with errno.
int set_clock_frequency(double ppm);
