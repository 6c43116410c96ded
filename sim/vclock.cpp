// The virtual clock: true time of the world shared by the processes of one
// configuration (world.h), and the simulated kernel's clocks on it
// (timekeeping.h); the C library's time functions that answer from them are
// in time_calls.cpp.
#include "vclock.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "devsim.h"
#include "timekeeping.h"
#include "world.h"

namespace {

// Monotonic clocks read this much at a simulated boot, as a kernel's do by
// the time the first program runs.
constexpr long long monotonic_at_boot_ns = 1000 * nanos_per_second;
// A program that reads the clock this many times in a row with nothing else
// moving time (no RTC read, no sleep) is busy-waiting on it (hwclock does,
// for the moment to set an RTC); from then on each read takes one step.
constexpr int free_clock_reads = 64;

bool virtual_time = true;
long long shift_s = 0;                                 // real mode: added to the host's clock
long long start_ns = 1700000000LL * nanos_per_second;  // virtual mode: true time is at least this
long long step_ns = 1000;                              // true time per RTC read
long long first_true_ns = 0;
long long configured_oscillator_nppm = 0;  // system_rate=
int configured_ntp = -1;                   // ntp=: -1 not given, 0 off, 1 on
// system_set=: whether a program's set of the system clock takes. A kernel
// that silently ignores it, or a second writer racing it, answers success
// and leaves the clock elsewhere.
enum class set_fault { taken, ignored, wrong };
set_fault configured_set_fault = set_fault::taken;
long long set_wrong_by_ns = 0;  // system_set_by=: where a wrong set lands off what was asked
bool set_wrong_by_given = false;
bool answering_started = false;
int idle_reads = 0;

// The configuration's oscillator and NTP client, applied from the first
// process that sees them changed (a changed line takes effect from then on).
void apply_configured_kernel() {
  kernel_clock k;
  world_kernel_snapshot(&k);
  bool ntp_changed = configured_ntp >= 0 && k.ntp_configured != configured_ntp;
  if (k.oscillator_nppm == configured_oscillator_nppm && !ntp_changed) return;
  world_kernel_begin(&k);
  k.oscillator_nppm = configured_oscillator_nppm;
  if (ntp_changed) {
    k.ntp_configured = configured_ntp;
    kernel_apply_ntp_client(&k, configured_ntp == 1);
  }
  world_kernel_commit(&k);
}

// ---- configuration ------------------------------------------------------------

void configure_clock_word(char *w) {
  char *value = strchr(w, '=');
  long long ns;
  if (!value) {
    if (strcmp(w, "virtual") == 0)
      virtual_time = true;
    else if (strcmp(w, "real") == 0)
      virtual_time = false;
    else
      devsim_config_error("clock: unknown word \"%s\" (virtual, real, start=, step=, shift=)", w);
    return;
  }
  *value++ = '\0';
  if (strcmp(w, "start") == 0) {
    if (!parse_seconds_ns(value, &ns) || ns < 0)
      devsim_config_error("clock: start=%s is not a time in seconds from 1970 to 2262", value);
    start_ns = ns;
  } else if (strcmp(w, "step") == 0) {
    if (!parse_seconds_ns(value, &ns) || ns < 0 || ns > nanos_per_second)
      devsim_config_error("clock: step=%s is not a length from 0 to 1 second", value);
    step_ns = ns;
  } else if (strcmp(w, "shift") == 0) {
    if (!parse_seconds_ns(value, &ns) || ns % nanos_per_second != 0)
      devsim_config_error("clock: shift=%s is not a whole number of seconds", value);
    shift_s = ns / nanos_per_second;
  } else if (strcmp(w, "system_rate") == 0) {
    if (!parse_seconds_ns(value, &ns) || ns < -10000 * nanos_per_second ||
        ns > 10000 * nanos_per_second)
      devsim_config_error("clock: system_rate=%s is not an error in ppm from -10000 to 10000",
                          value);
    configured_oscillator_nppm = ns;
  } else if (strcmp(w, "ntp") == 0) {
    if (strcmp(value, "on") != 0 && strcmp(value, "off") != 0)
      devsim_config_error("clock: ntp=%s is neither on nor off", value);
    configured_ntp = strcmp(value, "on") == 0 ? 1 : 0;
  } else if (strcmp(w, "system_set") == 0) {
    if (strcmp(value, "taken") == 0)
      configured_set_fault = set_fault::taken;
    else if (strcmp(value, "ignored") == 0)
      configured_set_fault = set_fault::ignored;
    else if (strcmp(value, "wrong") == 0)
      configured_set_fault = set_fault::wrong;
    else
      devsim_config_error("clock: system_set=%s is none of taken, ignored and wrong", value);
  } else if (strcmp(w, "system_set_by") == 0) {
    if (!parse_seconds_ns(value, &ns) || ns == 0)
      devsim_config_error("clock: system_set_by=%s is not a length of time other than 0", value);
    set_wrong_by_ns = ns;
    set_wrong_by_given = true;
  } else {
    devsim_config_error(
        "clock: unknown key \"%s\" (start, step, shift, system_rate, ntp, system_set, "
        "system_set_by)",
        w);
  }
}

// ---- reading and moving the clocks ----------------------------------------------

bool answering() { return answering_started && virtual_time; }

// A read of the virtual clock by the program: free, until it is a busy-wait.
void count_clock_read() {
  if (++idle_reads <= free_clock_reads) return;
  world_add_true_ns(step_ns > 0 ? step_ns : 1000);
}

bool is_wall_clock(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI;
}

bool is_interval_clock(clockid_t id) {
  return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE ||
         id == CLOCK_BOOTTIME;
}

long long clock_at(const kernel_clock *k, long long now, clockid_t id) {
  switch (id) {
    case CLOCK_MONOTONIC_RAW:
      return kernel_raw_ns(k, now);
    case CLOCK_BOOTTIME:
      return kernel_boottime_ns(k, now);
    case CLOCK_TAI:
      return kernel_wall_ns(k, now) + k->tai * nanos_per_second;
    default:
      return is_wall_clock(id) ? kernel_wall_ns(k, now) : kernel_mono_ns(k, now);
  }
}

// What the program reads from a virtual clock (a wall or interval clock).
long long program_clock_ns(clockid_t id) {
  count_clock_read();
  kernel_clock k;
  long long now = world_kernel_snapshot(&k);
  return clock_at(&k, now, id);
}

// The host's wall clock as this simulation shows it (real mode, or before
// the constructor): shifted, and as the simulated kernel keeps it.
long long shown_host_ns(long long host_ns) {
  kernel_clock k;
  world_kernel_snapshot(&k);
  return kernel_wall_ns(&k, host_ns + shift_s * nanos_per_second);
}

void pass_true(long long ns) {
  if (ns <= 0) return;
  idle_reads = 0;
  world_add_true_ns(ns);
}

// A program's sleep: its length is counted on CLOCK_MONOTONIC, as the
// kernel's timers count it.
void sleep_virtual(long long ns) {
  if (ns <= 0) return;
  kernel_clock k;
  long long now = world_kernel_snapshot(&k);
  pass_true(kernel_true_for_mono_ns(&k, now, ns));
}

}  // namespace

// ---- the interface ----------------------------------------------------------------

bool vclock_configure(const char *line) {
  if (strncmp(line, "clock", 5) != 0 || (line[5] != ' ' && line[5] != '\t' && line[5] != '\0'))
    return false;
  char copy[1024];
  snprintf(copy, sizeof copy, "%s", line + 5);
  char *save = nullptr;
  bool mode_given = false;
  for (char *w = strtok_r(copy, " \t", &save); w; w = strtok_r(nullptr, " \t", &save)) {
    bool mode = strcmp(w, "virtual") == 0 || strcmp(w, "real") == 0;
    if (mode && mode_given) devsim_config_error("clock: more than one of virtual and real");
    mode_given = mode_given || mode;
    configure_clock_word(w);
  }
  if (!virtual_time && configured_oscillator_nppm != 0)
    devsim_config_error("clock: system_rate= needs the virtual clock");
  if ((configured_set_fault == set_fault::wrong) != set_wrong_by_given)
    devsim_config_error("clock: system_set=wrong and system_set_by= go together");
  return true;
}

void vclock_prepare() {
  first_true_ns =
      virtual_time ? start_ns : world_host_ns(CLOCK_REALTIME) + shift_s * nanos_per_second;
  world_settings settings = {virtual_time,        shift_s * nanos_per_second, start_ns,
                             first_true_ns,       configured_oscillator_nppm, configured_ntp,
                             monotonic_at_boot_ns};
  world_open(&settings);
  apply_configured_kernel();
  // The real clock functions are looked up here: a lookup on the first call
  // would land inside the first timed window of a measurement.
  devsim_resolve_real();
}

void vclock_start_answering() { answering_started = devsim_config_path() != nullptr; }

bool vclock_is_virtual() { return virtual_time; }

long long vclock_true_ns() { return world_true_ns(); }

long long vclock_system_ns() { return vclock_clock_ns(CLOCK_REALTIME); }

long long vclock_clock_ns(clockid_t id) {
  kernel_clock k;
  long long now = world_kernel_snapshot(&k);
  return clock_at(&k, now, id);
}

long long vclock_kernel_snapshot(kernel_clock *k) { return world_kernel_snapshot(k); }
long long vclock_kernel_begin(kernel_clock *k) { return world_kernel_begin(k); }
void vclock_kernel_commit(const kernel_clock *k) { world_kernel_commit(k); }

long long vclock_first_true_ns() { return first_true_ns; }

void vclock_pass(long long ns, bool real_sleep) {
  if (ns <= 0) return;
  if (virtual_time)
    pass_true(ns);
  else if (real_sleep)
    world_host_sleep(ns);
}

void vclock_poll_step() {
  idle_reads = 0;
  if (virtual_time && step_ns > 0) world_add_true_ns(step_ns);
}

void vclock_boot(long long system_ns) {
  kernel_clock k;
  long long now = world_kernel_begin(&k);
  kernel_boot(&k, now, system_ns, monotonic_at_boot_ns);
  world_kernel_commit(&k);
  long long boots = world_note_boot(now);
  char sys[40], when[40];
  devsim_log("boot %lld system=%s at true time %s", boots, format_ns(system_ns, sys, sizeof sys),
             format_ns(now, when, sizeof when));
}

void vclock_set_system(long long system_ns, const char *caller) {
  kernel_clock k;
  long long now = world_kernel_begin(&k);
  kernel_set_wall(&k, now, system_ns);
  world_kernel_commit(&k);
  char sys[40], when[40];
  devsim_log("systime set to %s at true time %s by %s", format_ns(system_ns, sys, sizeof sys),
             format_ns(now, when, sizeof when), caller);
}

long long vclock_step_system(long long delta_ns, const char *caller) {
  kernel_clock k;
  long long now = world_kernel_begin(&k);
  k.wall_minus_mono_ns += delta_ns;
  world_kernel_commit(&k);
  long long system_ns = kernel_wall_ns(&k, now);
  char by[40], sys[40], when[40];
  devsim_log("systime stepped by %s to %s at true time %s by %s",
             format_delta_ns(delta_ns, by, sizeof by), format_ns(system_ns, sys, sizeof sys),
             format_ns(now, when, sizeof when), caller);
  return system_ns;
}

namespace {

// A program's set (an absolute time) or step (a delta) of the system clock,
// under the configured fault: taken, ignored, or landing off what was asked.
void program_change(bool step, long long ns, const char *caller) {
  const char *kind = step ? "step" : "set";
  auto apply = [&](long long value) {
    if (step) {
      vclock_step_system(value, caller);
    } else {
      vclock_set_system(value, caller);
    }
  };
  char asked[40], when[40], stays[40], by[40];
  if (step) {
    format_delta_ns(ns, asked, sizeof asked);
  } else {
    format_ns(ns, asked, sizeof asked);
  }
  format_ns(vclock_true_ns(), when, sizeof when);
  switch (configured_set_fault) {
    case set_fault::taken:
      apply(ns);
      return;
    case set_fault::ignored:
      devsim_log("systime %s ignored: %s asked for %s at true time %s, the clock stays at %s", kind,
                 caller, asked, when, format_ns(vclock_system_ns(), stays, sizeof stays));
      return;
    case set_fault::wrong:
      devsim_log("systime %s wrong by %s: %s asked for %s at true time %s", kind,
                 format_delta_ns(set_wrong_by_ns, by, sizeof by), caller, asked, when);
      apply(ns + set_wrong_by_ns);
      return;
  }
}

}  // namespace

void vclock_program_set_system(long long system_ns, const char *caller) {
  program_change(false, system_ns, caller);
}

void vclock_program_step_system(long long delta_ns, const char *caller) {
  program_change(true, delta_ns, caller);
}

void vclock_slew_system(long long nppm, long long for_ns) {
  kernel_clock k;
  long long now = world_kernel_begin(&k);
  k.slew_nppm = nppm;
  k.slew_until_true_ns = for_ns > 0 ? now + for_ns : 0;
  world_kernel_commit(&k);
}

void vclock_suspend(long long ns) { vclock_suspend_measured(ns, ns); }

void vclock_suspend_measured(long long ns, long long measured_ns) {
  if (ns <= 0) return;
  if (!virtual_time) {
    world_host_sleep(ns);
    return;
  }
  // The interval clocks stand still while true time passes; the wall clock
  // and the boot time are brought forward by the time asleep as the kernel
  // measured it, on resume.
  kernel_clock k;
  long long now = world_kernel_begin(&k);
  idle_reads = 0;
  world_add_true_ns(ns);
  k.anchor_true_ns = now + ns;
  k.wall_minus_mono_ns += measured_ns;
  k.sleep_ns += measured_ns;
  if (k.slew_until_true_ns > 0) k.slew_until_true_ns += ns;
  world_kernel_commit(&k);
}

void vclock_set_ntp_client(bool on) {
  kernel_clock k;
  world_kernel_begin(&k);
  kernel_apply_ntp_client(&k, on);
  world_kernel_commit(&k);
}

bool vclock_answering() { return answering(); }

bool vclock_is_wall_clock(clockid_t id) { return is_wall_clock(id); }

bool vclock_simulates_clock(clockid_t id) { return is_wall_clock(id) || is_interval_clock(id); }

long long vclock_program_clock_ns(clockid_t id) { return program_clock_ns(id); }

long long vclock_shown_host_ns(long long host_ns) { return shown_host_ns(host_ns); }

void vclock_sleep(long long mono_ns) { sleep_virtual(mono_ns); }

DEVSIM_MODEL(clock_model) = {.name = "clock",
                             .prepare_rank = 0,
                             .configure = vclock_configure,
                             .prepare = vclock_prepare,
                             .start = vclock_start_answering,
                             .open = nullptr,
                             .ioctl = nullptr,
                             .mmap = nullptr,
                             .munmap = nullptr,
                             .close = nullptr,
                             .node = nullptr};
