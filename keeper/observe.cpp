#include "observe.h"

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
  out->suspended = tick->suspended;
}

// At namespace scope: a pass's record is large for a stack frame of the
// device and needs no constructor.
tick_pair ticks;

void observe_discipline(observation *out) {
  clock_discipline discipline;
  query_clock_discipline(&discipline);
  out->discipline_known = discipline.known;
  out->ntp_has_clock = discipline.ntp_has_clock;
}

void stamp_now(observation *out) {
  out->raw_now = raw_clock_now();
  out->boot_now = boot_clock_now();
  out->wall_now = real_clock_now();
}

}  // namespace

bool master_node_there(const keeper_config *config) { return access(config->master, F_OK) == 0; }

void observe_clocks(const keeper_config *config, observation *out) {
  bool master_there = master_node_there(config);
  read_tick_pair(config->drifter, master_there ? config->master : nullptr, &ticks);
  take_reading(&ticks.master, master_there, &out->master);
  take_reading(&ticks.drifter, true, &out->drifter);
  observe_discipline(out);
  stamp_now(out);
}

void observe_master(const keeper_config *config, observation *out) {
  read_tick_pair_to_master(config->drifter, config->master, &ticks);
  take_reading(&ticks.master, true, &out->master);
  take_reading(&ticks.drifter, false, &out->drifter);
  observe_discipline(out);
  stamp_now(out);
}

void observe_drifter(observation *out) {
  read_tick_pair_rest();
  take_reading(&ticks.drifter, true, &out->drifter);
  stamp_now(out);
}

double drifter_time_at_master_tick(const observation *o) {
  // Each clock showed its second from its tick on: both referred to one moment.
  double between = (o->drifter.raw - o->master.raw) + (o->drifter.suspended - o->master.suspended);
  return o->drifter.time - between;
}

double raw_seconds_now() { return raw_clock_now(); }
double real_seconds_now() { return real_clock_now(); }
