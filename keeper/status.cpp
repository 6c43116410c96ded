// The status action: what the keeper holds, printed without touching a clock.
#include <stdio.h>

#include "observe.h"
#include "report.h"
#include "steps.h"
#include "system_clock.h"

namespace {

void print_estimate(const keeper_run *run) {
  const drift_estimate *e = &run->estimate;
  char when[64];
  if (!e->usable) {
    printf("drift: not measured yet (%.0f s of the %.0f s needed)\n", e->fitted ? e->measured : 0.0,
           min_measured_seconds);
    return;
  }
  printf("drift: %.6f s a day, within %.6f (1 sigma), resting on %.0f s of measurement up to %s\n",
         e->drift, e->sigma, e->measured, format_utc(e->reference, when, sizeof when));
}

void print_last_measurement(const keeper_run *run) {
  const drift_history *h = &run->state.history;
  if (h->count == 0) {
    printf("last measurement: none\n");
    return;
  }
  const drift_point *p = &h->points[h->count - 1];
  char when[64];
  printf("last measurement: %s, %.0f s ago by the system clock; the drifter was %.6f s ahead\n",
         format_utc(p->at, when, sizeof when), real_seconds_now() - p->at, p->offset);
  printf("drifter untouched since: %s\n", run->state.drifter_known ? "yes" : "not known");
}

void print_system_clock(const keeper_run *run) {
  clock_discipline d;
  query_clock_discipline(&d);
  if (run->state.frequency_learnt) {
    printf("system clock frequency correction: %.3f ppm learnt", run->state.frequency_ppm);
  } else {
    printf("system clock frequency correction: none learnt yet");
  }
  if (d.known) {
    printf(" (the kernel applies %.3f ppm now)", d.frequency_ppm);
  }
  printf("\n");
  if (!d.known) {
    printf("NTP client: not known (adjtimex does not answer)\n");
  } else if (d.ntp_has_clock) {
    printf("NTP client: has the system clock (left alone)\n");
  } else {
    printf("NTP client: none (the keeper keeps the clock)\n");
  }
}

}  // namespace

int run_status(keeper_run *run) {
  print_estimate(run);
  print_last_measurement(run);
  print_system_clock(run);
  return 0;
}
