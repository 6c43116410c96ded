#include "offset.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

struct tick {
  rtc_time reading;
  double at;            // wall clock right after the poll that saw the tick
  epoch_seconds epoch;  // the reading as epoch seconds
};

void read_tick_or_exit(const char *device, tick *out) {
  // The wall clock is read inside the wait, right after the poll that saw the
  // tick and before the device is closed, so that both ticks are seen with
  // the same short delay.
  out->at = 0.0;
  int result = read_rtc_tick_time(device, &out->reading, &out->at);
  if (result < 0) {
    report_read_error(result, device);
    exit(1);
  }
  out->epoch = rtc_time_to_epoch(&out->reading);
}

}  // namespace

void report_read_error(int result, const char *device) {
  fprintf(stderr, "Error %i reading %s\n", result, device);
}

double offset_from_ticks(double t1, epoch_seconds e1, double t2, epoch_seconds e2) {
  return ((t2 - t1) + static_cast<double>(e1)) - static_cast<double>(e2);
}

double measure_clock_offset(const char *first, const char *second, rtc_time *first_reading) {
  tick one;
  tick two;
  read_tick_or_exit(first, &one);
  read_tick_or_exit(second, &two);
  if (first_reading) {
    copy_rtc_time(&one.reading, first_reading);
  }
  return offset_from_ticks(one.at, one.epoch, two.at, two.epoch);
}

void run_diff(const char *drifter, const char *master) {
  printf("%lf\n", measure_clock_offset(drifter, master, nullptr));
}
