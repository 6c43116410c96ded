// Sub-second offset between two RTCs that each show whole seconds.
#pragma once

#include "rtc_clock.h"

// One clock read at its tick: its new second and the moment it began.
struct clock_tick {
  rtc_time reading;       // the first reading of the new second
  epoch_seconds epoch;    // the same as epoch seconds
  rtc_tick_stamps stamp;  // the moment the change was seen
};

// Reads the device at its tick. The result of read_rtc_tick_stamps: negative
// when the clock could not be read (reported only as far as the clock layer
// reports it itself).
int read_clock_tick(const char *device, clock_tick *out);

// Both ticks of a measurement and the first clock's time minus the second's.
struct clock_offset_measurement {
  clock_tick first;
  clock_tick second;
  double offset;
};

// Reads each clock on its tick, one after the other, and takes the offset from
// the two ticks, their interval measured on CLOCK_MONOTONIC_RAW (stamp.steady,
// which no one can step or slew) with the time suspended between them added
// (stamp.suspended). 0 on success; otherwise the failed read's result, and
// `failed_device` (when given) names the clock that could not be read. Prints
// nothing of its own and returns in every case.
int measure_offset(const char *first, const char *second, clock_offset_measurement *out,
                   const char **failed_device);

// The first clock's time minus the second clock's time at the same instant,
// in seconds, through measure_offset. When a clock cannot be read it reports
// "Error %i reading %s" and ends the process with status 1. `first_reading`
// may be null; otherwise it receives the first clock's reading as read.
double measure_clock_offset(const char *first, const char *second, rtc_time *first_reading);

// The offset from two ticks: clock 1 began second e1 at time t1, clock 2
// began second e2 at t2, both times on one clock (the steady one). Evaluated
// in exactly this order.
double offset_from_ticks(double t1, epoch_seconds e1, double t2, epoch_seconds e2);

// Reports a failed clock read: "Error %i reading %s".
void report_read_error(int result, const char *device);
