// The clock layer: RTC device nodes and the system's wall clock. Everything
// else in the tool reaches clocks through these operations.
#pragma once

#include <linux/rtc.h>
#include <sys/time.h>
#include <time.h>

// Seconds since the epoch; 64 bits on every target (built with _TIME_BITS=64
// on 32-bit ones), so nothing breaks in 2038.
typedef long long epoch_seconds;

// How long read_rtc_on_tick waits for a clock's seconds to change.
constexpr double tick_wait_limit_seconds = 2.0;

// Reads the device just after its seconds field changes. Returns the result of
// the last RTC_RD_TIME (0 or more: `out` holds the first reading of the new
// second), a negative value when a read failed or the clock did not tick within
// tick_wait_limit_seconds, and -1 when the device cannot be opened.
int read_rtc_on_tick(const char *device, rtc_time *out);

// Opens the device read-write, waits half a second and sets it to `time`
// unchanged. Returns the result of RTC_SET_TIME, -1 when it cannot be opened.
int set_rtc_after_half_second(const char *device, const rtc_time *time);

// Sleeps with one select() call; a wait that ends early is not resumed.
void sleep_seconds(double seconds);
// The select() timeout for a sleep: whole seconds and microseconds, each
// truncated toward zero.
timeval sleep_timeout(double seconds);

// Wall clock as seconds since the epoch with microseconds.
double wall_clock_now();
double wall_seconds(long long seconds, long long microseconds);

void copy_rtc_time(const rtc_time *from, rtc_time *to);

// RTCs hold UTC: the record is read as UTC (timegm), the inverse of
// epoch_to_rtc_time. Out-of-range fields are normalised in a private copy.
epoch_seconds rtc_time_to_epoch(const rtc_time *time);
// Breaks t down in UTC into `out`; -1 (and `out` untouched) when it cannot.
int epoch_to_rtc_time(epoch_seconds t, rtc_time *out);

// Prints the record in asctime form, or its fields as numbers when that form
// cannot hold them (a year beyond 9999, fields far out of range).
void print_rtc_time(const rtc_time *time);
