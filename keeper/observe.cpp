#include "observe.h"

#include <time.h>
#include <unistd.h>

#include "dual_tick.h"
#include "seconds.h"
#include "system_clock.h"

namespace {

void take_reading(const tick_stamp *tick, bool asked, clock_reading *out) {
  *out = clock_reading{};
  out->asked = asked;
  if (!asked) {
    return;
  }
  out->ticked = tick->result == tick_ok;
  if (!out->ticked) {
    describe_tick_failure(tick, out->failure, sizeof out->failure);
    return;
  }
  out->fields = tick->reading;
  out->time = seconds_as_double(tick->epoch);
  out->raw = tick->steady;
  out->wall = tick->wall;
}

double boot_seconds_now() {
  timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  return seconds_as_double(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// At namespace scope: a pass's record is large for a stack frame of the
// device and needs no constructor.
tick_pair ticks;

}  // namespace

void observe_clocks(const keeper_config *config, observation *out) {
  bool master_there = access(config->master, F_OK) == 0;
  read_tick_pair(config->drifter, master_there ? config->master : nullptr, &ticks);
  take_reading(&ticks.master, master_there, &out->master);
  take_reading(&ticks.drifter, true, &out->drifter);
  clock_discipline discipline;
  query_clock_discipline(&discipline);
  out->discipline_known = discipline.known;
  out->ntp_has_clock = discipline.ntp_has_clock;
  out->raw_now = raw_clock_now();
  out->boot_now = boot_seconds_now();
  out->wall_now = real_clock_now();
}

double drifter_time_at_master_tick(const observation *o) {
  // Each clock showed its second from its tick on: both referred to one moment.
  return o->drifter.time + (o->master.raw - o->drifter.raw);
}

double raw_seconds_now() { return raw_clock_now(); }
double real_seconds_now() { return real_clock_now(); }
