// The simulated kernel's timekeeping: the system clock and the interval
// clocks of one device, as functions of true time.
//
// The device's oscillator runs `oscillator` ppm off true time. Every clock
// counts its cycles: CLOCK_MONOTONIC_RAW as they come, CLOCK_MONOTONIC (and
// with it CLOCK_REALTIME and CLOCK_BOOTTIME) corrected by the clock
// discipline: the frequency (adjtimex ADJ_FREQUENCY, ADJ_TICK), a slew of a
// scenario, and adjtime's slew at 500 ppm until its offset is used up. A step
// (settimeofday, ADJ_SETOFFSET) moves CLOCK_REALTIME alone; a suspend moves
// CLOCK_REALTIME and CLOCK_BOOTTIME, not CLOCK_MONOTONIC or the raw clock.
//
// The record is re-anchored at each change, so that between changes every
// clock is a straight line through its anchor. It holds only 64-bit words,
// so that it can be copied word by word between processes (vclock.cpp).
#pragma once

// Kernel constants of the clock discipline (linux/timex.h, USER_HZ 100).
constexpr long long nominal_tick_us = 10000;
constexpr long long max_frequency_scaled = 500LL << 16;  // 500 ppm in 2^-16 ppm
constexpr long long phase_limit_us = 16000000;           // maxerror/esterror at boot
constexpr long long adjtime_slew_ppm = 500;

struct kernel_clock {
  long long anchor_true_ns;      // true time of the anchor
  long long anchor_mono_ns;      // CLOCK_MONOTONIC there
  long long anchor_raw_ns;       // CLOCK_MONOTONIC_RAW there
  long long wall_minus_mono_ns;  // CLOCK_REALTIME minus CLOCK_MONOTONIC
  long long sleep_ns;            // CLOCK_BOOTTIME minus CLOCK_MONOTONIC: time suspended
  long long oscillator_nppm;     // oscillator error, 1e-9 ppm
  long long freq_scaled;         // ADJ_FREQUENCY, 2^-16 ppm
  long long tick_us;             // ADJ_TICK
  long long slew_nppm;           // a scenario's slew, 1e-9 ppm ...
  long long slew_until_true_ns;  // ... until this true time (0: none)
  long long adjtime_ns;          // adjtime's offset still to slew at the anchor
  long long status;              // STA_* bits
  long long maxerror_us, esterror_us, constant, tai;
  long long ntp_client;      // 1: an NTP client keeps STA_UNSYNC clear
  long long ntp_configured;  // the configuration's ntp= as last seen (-1: none yet)
};

// The clocks at true time `t` (not before the anchor; a suspend is a change).
long long kernel_mono_ns(const kernel_clock *k, long long t);
long long kernel_raw_ns(const kernel_clock *k, long long t);
long long kernel_wall_ns(const kernel_clock *k, long long t);
long long kernel_boottime_ns(const kernel_clock *k, long long t);
// adjtime's offset not yet slewed at `t`.
long long kernel_adjtime_left_ns(const kernel_clock *k, long long t);
// The frequency correction as ppm (ADJ_FREQUENCY and ADJ_TICK).
double kernel_correction_ppm(const kernel_clock *k);
// How much true time CLOCK_MONOTONIC needs to move by `mono_ns` from `t`,
// rounded up (a sleep of that length on the monotonic clock).
long long kernel_true_for_mono_ns(const kernel_clock *k, long long t, long long mono_ns);

// Moves the anchor to `t`: what adjtime has slewed so far is folded in, a
// scenario's slew that has ended is dropped.
void kernel_anchor(kernel_clock *k, long long t);
// A boot at true time `t`: the wall clock starts at `wall_ns`, the interval
// clocks at `mono_at_boot_ns`; the discipline starts anew (no correction,
// STA_UNSYNC unless an NTP client keeps the clock).
void kernel_boot(kernel_clock *k, long long t, long long wall_ns, long long mono_at_boot_ns);
// The wall clock is set (anchored at `t`): as the kernel's ntp_clear,
// adjtime's slew stops and STA_UNSYNC is set, unless an NTP client keeps it.
void kernel_set_wall(kernel_clock *k, long long t, long long wall_ns);
// STA_UNSYNC as an NTP client leaves it: clear while one keeps the clock.
void kernel_apply_ntp_client(kernel_clock *k, bool on);
