#include "offset.h"

#include <stdio.h>
#include <stdlib.h>

int read_clock_tick(const char *device, clock_tick *out) {
  // The wall clock is read inside the wait, right after the poll that saw the
  // tick and before the device is closed, so that both ticks of a measurement
  // are seen with the same short delay.
  out->stamp.wall = 0.0;
  out->stamp.steady = 0.0;
  out->stamp.suspended = 0.0;
  int result = read_rtc_tick_stamps(device, &out->reading, &out->stamp);
  if (result >= 0) {
    out->epoch = rtc_time_to_epoch(&out->reading);
  }
  return result;
}

void report_read_error(int result, const char *device) {
  fprintf(stderr, "Error %i reading %s\n", result, device);
}

double offset_from_ticks(double t1, epoch_seconds e1, double t2, epoch_seconds e2) {
  return ((t2 - t1) + static_cast<double>(e1)) - static_cast<double>(e2);
}

int measure_offset(const char *first, const char *second, clock_offset_measurement *out,
                   const char **failed_device) {
  const char *devices[2] = {first, second};
  clock_tick *ticks[2] = {&out->first, &out->second};
  for (int i = 0; i < 2; ++i) {
    int result = read_clock_tick(devices[i], ticks[i]);
    if (result < 0) {
      if (failed_device) {
        *failed_device = devices[i];
      }
      return result;
    }
  }
  // The interval between the ticks is taken on CLOCK_MONOTONIC_RAW, with any
  // suspend between them added: an NTP client that steps or slews the wall
  // clock meanwhile (they start together at boot) must not enter the offset.
  const rtc_tick_stamps *t1 = &out->first.stamp;
  const rtc_tick_stamps *t2 = &out->second.stamp;
  out->offset = offset_from_ticks(t1->steady, out->first.epoch,
                                  t2->steady + (t2->suspended - t1->suspended), out->second.epoch);
  return 0;
}

double measure_clock_offset(const char *first, const char *second, rtc_time *first_reading) {
  clock_offset_measurement measurement;
  const char *failed = nullptr;
  int result = measure_offset(first, second, &measurement, &failed);
  if (result < 0) {
    report_read_error(result, failed);
    exit(1);
  }
  if (first_reading) {
    copy_rtc_time(&measurement.first.reading, first_reading);
  }
  return measurement.offset;
}
