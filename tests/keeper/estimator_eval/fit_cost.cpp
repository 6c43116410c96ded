// What one fit costs: fit_drift on a full history (hourly points while the device is up, a
// night off after every ten, a write every fifty), timed over many runs. A benchmark, not a
// test: run it on the device, or under qemu-arm for a rough figure.
#include <math.h>
#include <stdio.h>
#include <time.h>

#include "estimate.h"

int main() {
  drift_history history = {};
  const double start = 1.8e9;
  const double hour = 3600.0;
  double offset = 0;
  for (int i = 0; i < 400; i++) {
    const bool after_night = i % 10 == 0;
    offset += (after_night ? 14 * 1.0 + 2.5 : 2.5) / 24 + 0.001 * sin(i * 1.7);
    const drift_point p = {start + i * hour + (i / 10) * 14 * hour, offset, i / 50,
                           after_night ? hour : -1.0};
    history_add(&history, &p);
  }
  drift_estimate e;
  const int runs = 200;
  timespec begin;
  timespec end;
  clock_gettime(CLOCK_MONOTONIC, &begin);
  for (int r = 0; r < runs; r++) {
    fit_drift(&history, &e);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double ms =
      ((end.tv_sec - begin.tv_sec) * 1e3 + (end.tv_nsec - begin.tv_nsec) / 1e6) / runs;
  printf("%d points: %.3f ms a fit (drift %.3f s/day, up %.3f, off %.3f, %s)\n", history.count, ms,
         e.drift, e.drift_on, e.drift_off, e.rates_told_apart ? "two rates" : "one rate");
  return 0;
}
