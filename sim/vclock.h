// The virtual clock of the device simulator, shared by every process that runs
// under one configuration (the world of world.h), and the simulated kernel's
// clocks on it.
//
// True time is the time of the world outside the device: the RTCs run on it.
// In virtual mode it is a count kept in "<config>.state" and shared through a
// mapping of that file, so that a sequence of processes (a boot script, the
// tools it runs, hwclock) lives one continuous time; it moves only by the
// steps of RTC reads, by sleeps, by busy-waits on the clock and by
// "devsimctl advance". In real mode it is the host's clock plus a shift.
//
// The system clock and the interval clocks are the simulated kernel's
// (timekeeping.h): they run on the device's oscillator from the last
// simulated boot, corrected by the clock discipline; settimeofday and
// clock_settime(CLOCK_REALTIME) set the wall clock (the host's clock is
// never set or slewed).
#pragma once

#include <time.h>

#include "calendar.h"
#include "timekeeping.h"

// Takes a "clock" line of the configuration (false for other lines); ends the
// process through devsim_config_error() on one it cannot understand.
bool vclock_configure(const char *line);
// Maps the shared state, once the configuration has been read.
void vclock_prepare();
// From the library's constructor on, the time functions answer from the
// virtual clock (calls before it come from the loader or a sanitizer runtime).
void vclock_start_answering();

bool vclock_is_virtual();

// For the C library's time entry points (time_calls.cpp): whether they
// answer from the virtual clock now (virtual mode, from the library's
// constructor on); which clocks are simulated; a program's read of one
// (which counts towards a busy-wait); the host's wall clock as the
// simulation shows it (real mode); a program's sleep, its length counted on
// CLOCK_MONOTONIC.
bool vclock_answering();
bool vclock_is_wall_clock(clockid_t id);
bool vclock_simulates_clock(clockid_t id);
long long vclock_program_clock_ns(clockid_t id);
long long vclock_shown_host_ns(long long host_ns);
void vclock_sleep(long long mono_ns);
long long vclock_true_ns();
long long vclock_system_ns();
// True time at which a clock first configured in this run is anchored when its
// line gives no "at": the configured start in virtual mode, now in real mode.
long long vclock_first_true_ns();
// True time passes: virtual mode moves the shared count; real mode sleeps
// when `real_sleep` is set and does nothing otherwise.
void vclock_pass(long long ns, bool real_sleep);
// One read of a simulated RTC: the configured step in virtual mode.
void vclock_poll_step();

// Any simulated clock (wall or interval) now.
long long vclock_clock_ns(clockid_t id);

// A simulated boot: the system clock starts at `system_ns`, the monotonic
// clocks at their origin.
void vclock_boot(long long system_ns);
// The system clock is set to `system_ns` (by `caller`, for the log).
void vclock_set_system(long long system_ns, const char *caller);
// The system clock is stepped by `delta_ns`, the interval clocks are not
// (by `caller`, for the log); returns the wall clock after the step.
long long vclock_step_system(long long delta_ns, const char *caller);
// A program's set (settimeofday, clock_settime, ...) and step (ADJ_SETOFFSET)
// of the system clock: as the two above, unless the configuration's
// system_set= makes them answer success without taking (ignored) or land
// system_set_by= off what was asked (wrong).
void vclock_program_set_system(long long system_ns, const char *caller);
void vclock_program_step_system(long long delta_ns, const char *caller);
// CLOCK_REALTIME and CLOCK_MONOTONIC run `nppm` (1e-9 ppm) faster for
// `for_ns` of true time, as when an NTP client slews them.
void vclock_slew_system(long long nppm, long long for_ns);
// The device sleeps for `ns` of true time: the wall clock and CLOCK_BOOTTIME
// move on, CLOCK_MONOTONIC and CLOCK_MONOTONIC_RAW do not.
void vclock_suspend(long long ns);
// The same, the wall clock and CLOCK_BOOTTIME moved on by `measured_ns`: the
// sleep as the kernel's persistent clock (an RTC read at suspend and at
// resume, in whole seconds) measured it.
void vclock_suspend_measured(long long ns, long long measured_ns);
// An NTP client takes (or leaves) the system clock: STA_UNSYNC clear (set).
void vclock_set_ntp_client(bool on);

// The kernel's clock record for the clock discipline: a snapshot (returns
// true time at it); and a change, begun with the record anchored at true
// time now (returned) and stored by the commit. Nothing may fail between
// the two: other processes wait for the commit.
long long vclock_kernel_snapshot(kernel_clock *k);
long long vclock_kernel_begin(kernel_clock *k);
void vclock_kernel_commit(const kernel_clock *k);
