// Sub-second offset between two RTCs that each show whole seconds.
#pragma once

#include "rtc_clock.h"

// The first clock's time minus the second clock's time at the same instant,
// in seconds. Reads each clock on its tick, one after the other, noting the
// wall clock right after each read. When a clock cannot be read it reports
// "Error %i reading %s" and ends the process with status 1. `first_reading`
// may be null; otherwise it receives the first clock's reading as read.
double measure_clock_offset(const char *first, const char *second, rtc_time *first_reading);

// The offset from two ticks: clock 1 began second e1 at wall time t1, clock 2
// began second e2 at t2. Evaluated in exactly this order.
double offset_from_ticks(double t1, epoch_seconds e1, double t2, epoch_seconds e2);

// Reports a failed clock read: "Error %i reading %s".
void report_read_error(int result, const char *device);

// The -diff command: prints the drifter's offset from the master with "%lf".
void run_diff(const char *drifter, const char *master);
