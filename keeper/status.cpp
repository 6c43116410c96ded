// The status action: what the keeper holds, printed without touching a clock:
// the configured clocks and other writers of the drifter, the drift and the
// measurements it rests on, the system clock's correction.
#include <unistd.h>

#include "clocks_check.h"
#include "observe.h"
#include "report.h"
#include "seconds.h"
#include "steps.h"
#include "system_clock.h"
#include "writers.h"

namespace {

void print_clocks(const keeper_run *run) {
  const keeper_config *config = run->config;
  print_text(STDOUT_FILENO, "drifter: %s, %s\n", config->drifter,
             describe_presence(find_clock(config->drifter)));
  if (!config_has_master(config)) {
    print_text(STDOUT_FILENO, "master: none\n");
    return;
  }
  print_text(STDOUT_FILENO, "master: %s, %s", config->master,
             describe_presence(find_clock(config->master)));
  double seen = run->state.master_seen_at;
  if (seen > 0) {
    char when[64];
    char ago[48];
    print_text(STDOUT_FILENO, "; last seen %s, %s\n", format_utc(seen, when, sizeof when),
               format_ago(real_seconds_now() - seen, ago, sizeof ago));
  } else {
    print_text(STDOUT_FILENO, "; never seen\n");
  }
}

void print_other_writers(const keeper_run *run) {
  other_writers writers;
  find_system_writers(run->config, &writers);
  if (writers.count == 0) {
    print_text(STDOUT_FILENO, "other writers: none\n");
  }
  for (int i = 0; i < writers.count; ++i) {
    const other_writer *w = &writers.found[i];
    print_text(STDOUT_FILENO, "other writer: %s (as %s): %s\n", describe_writer(w->kind), w->device,
               writer_advice(w->kind));
  }
}

const char *prior_source_name(drift_prior_source source) {
  switch (source) {
    case drift_prior_source::none:
      return "";
    case drift_prior_source::shell_keeper:
      return "the shell keeper's drift";
    case drift_prior_source::adjtime:
      return "hwclock's /etc/adjtime";
  }
  return "";
}

void print_estimate(const keeper_run *run) {
  const drift_estimate *e = &run->estimate;
  if (!e->usable) {
    print_text(STDOUT_FILENO, "drift: not measured yet (%.0f s of the %.0f s needed)\n",
               e->fitted ? e->measured : 0.0, min_measured_seconds);
  } else {
    char when[64];
    char figure[48];
    // The drifter's side as the figure is printed: a drift that rounds to
    // nothing has no sign.
    const char *drift = format_micro(e->drift, figure, sizeof figure);
    print_text(STDOUT_FILENO,
               "drift: %s s a day (the drifter %s), within %.6f (1 sigma), resting on %.0f s of "
               "measurement up to %s\n",
               drift, drift[0] == '-' ? "loses" : "gains", e->sigma, e->measured,
               format_utc(e->reference, when, sizeof when));
  }
  if (run->state.prior_source != drift_prior_source::none) {
    print_text(STDOUT_FILENO, "first drift from: %s\n", prior_source_name(run->state.prior_source));
  }
}

void print_last_measurement(const keeper_run *run) {
  const drift_history *h = &run->state.history;
  if (h->count == 0) {
    print_text(STDOUT_FILENO, "last measurement: none\n");
    return;
  }
  const drift_point *p = &h->points[h->count - 1];
  char when[64];
  char ago[48];
  char off[64];
  print_text(STDOUT_FILENO, "last measurement: %s, %s by the system clock; the drifter was %s\n",
             format_utc(p->at, when, sizeof when),
             format_ago(real_seconds_now() - p->at, ago, sizeof ago),
             format_offset(p->offset, off, sizeof off));
  print_text(STDOUT_FILENO, "drifter untouched since: %s\n",
             run->state.drifter_known ? "yes" : "not known");
}

// Why a segment gives the drift nothing, or where it came from; "" when it
// is one of the keeper's own that counts.
const char *segment_note(const keeper_run *run, int first, int end) {
  if (first == 0 && run->state.prior_source != drift_prior_source::none) {
    return prior_source_name(run->state.prior_source);
  }
  return end - first < 2 ? "one point: no drift from it" : "";
}

// The measurements the estimate rests on, segment by segment: a segment
// starts where the drifter was written (by the keeper, or found written by
// something else).
void print_history(const keeper_run *run) {
  const drift_history *h = &run->state.history;
  if (h->count == 0) {
    return;
  }
  print_text(STDOUT_FILENO, "measurements (%d):\n", h->count);
  char when[64];
  char off[64];
  char span[32];
  char up[32];
  for (int first = 0; first < h->count;) {
    int end = first;
    while (end < h->count && h->points[end].segment == h->points[first].segment) {
      ++end;
    }
    const char *note = segment_note(run, first, end);
    print_text(STDOUT_FILENO, "  segment %d%s%s%s\n", h->points[first].segment, *note ? " (" : "",
               note, *note ? ")" : "");
    for (int i = first; i < end; ++i) {
      const drift_point *p = &h->points[i];
      print_text(STDOUT_FILENO, "    %s, %s", format_utc(p->at, when, sizeof when),
                 format_offset(p->offset, off, sizeof off));
      if (i > 0) {
        print_text(STDOUT_FILENO, ", %s later",
                   format_span(p->at - h->points[i - 1].at, span, sizeof span));
        if (p->up >= 0) {
          print_text(STDOUT_FILENO, ", up %s", format_span(p->up, up, sizeof up));
        }
      }
      print_text(STDOUT_FILENO, "\n");
    }
    first = end;
  }
}

void print_system_clock(const keeper_run *run) {
  clock_discipline d;
  query_clock_discipline(&d);
  print_text(STDOUT_FILENO, "system clock frequency correction: ");
  if (run->state.frequency_learnt) {
    print_text(STDOUT_FILENO, "%.3f ppm learnt", run->state.frequency_ppm);
  } else {
    print_text(STDOUT_FILENO, "none learnt yet");
  }
  if (d.known) {
    print_text(STDOUT_FILENO, " (the kernel applies %.3f ppm now)", d.frequency_ppm);
  }
  print_text(STDOUT_FILENO, "\nNTP client: %s\n",
             !d.known          ? "not known (adjtimex does not answer)"
             : d.ntp_has_clock ? "has the system clock (left alone)"
                               : "none (the keeper keeps the clock)");
}

}  // namespace

// Not inlined into its one caller, where it costs more than the call (ARMv7).
__attribute__((noinline)) int run_status(keeper_run *run) {
  print_clocks(run);
  print_other_writers(run);
  print_estimate(run);
  print_last_measurement(run);
  print_system_clock(run);
  print_history(run);
  return 0;
}
