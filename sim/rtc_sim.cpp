// RTC model of the device simulator: paths that behave as RTC nodes.
//
// Each simulated RTC keeps a continuous time on the true time of the virtual
// clock (vclock.h): at true time T it showed S seconds and a fraction, and it
// runs (1 + rate / 86400) seconds per true second. RTC_RD_TIME shows the whole
// seconds of it; RTC_SET_TIME re-anchors it at the moment of the set, so the
// new second begins then, as on a real chip. The anchors last from process to
// process in the shared state; a process's faults (a stopped clock, failing
// reads, stalls) are its own. Each RTC_RD_TIME takes one step of virtual time.
//
// Configuration line (docs/simulator.md has the details):
//   rtc PATH [time=SECONDS] [phase=SECONDS] [at=SECONDS] [rate=S_PER_DAY]
//            [off_rate=S_PER_DAY] [fail=open,open-rw,read,set,tick] [fail_reads_after=N]
//            [fail_read_at=N [fail_read_errno=EIO|EINTR]]
//            [stop_after=N] [jump_after=N jump_by=SECONDS]
//            [vanish_after_opens=N] [fields=NAME:VALUE,... [fields_after=N]]
//            [stall_after=N stall_by=SECONDS [stall_where=before|after|close]
//             [stall_as=hold|suspend] [stall_every=N]]
//            [noise=SECONDS [seed=N]]
//            [system_step_after=N system_step_by=SECONDS]
//            [system_slew_after=N system_slew_ppm=PPM system_slew_for=SECONDS]
// Anything else on the line ends the process with a message naming the key.
#include "rtc_sim.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/rtc.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "devsim.h"
#include "vclock.h"
#include "world.h"

namespace {

constexpr int max_rtcs = 16;
constexpr int max_open = 64;
constexpr long long max_count = 1000000000000LL;
constexpr int field_count = 9;
const char *const field_names[field_count] = {"sec",  "min",  "hour", "mday", "mon",
                                              "year", "wday", "yday", "isdst"};

// Kept free of member initialisers: the table must be zero before any
// constructor runs, since the core may read the configuration first.
struct sim_rtc {
  char path[512];
  int record;  // index of its lasting record in the shared state
  // As configured:
  long long time_s, time_frac_ns, phase_ns, at_ns;
  bool have_time, have_at;
  double rate;                     // seconds per day gained against true time
  double off_rate;                 // ... while the device is switched off ...
  bool have_off_rate;              // ... when it differs
  bool fail_open;                  // no open succeeds
  bool fail_open_rw;               // opens for writing fail (the clock cannot be set)
  bool fail_set;                   // RTC_SET_TIME is rejected
  long long fail_reads_after;      // reads after this many polls fail (-1: none)
  long long fail_read_at;          // this read alone (0-based; -1: none) fails ...
  int fail_read_errno;             // ... with this error
  long long stop_after;            // the clock stands still after this many polls
  long long jump_after;            // after this many polls the clock jumps ...
  long long jump_by_ns;            // ... by this much
  long long vanish_after_opens;    // opens after this many successful ones fail
  long long fields_after;          // readings after this many polls carry ...
  bool field_forced[field_count];  // ... these raw field values
  int field_value[field_count];
  long long stall_after;         // this read (0-based; -1: none) is late ...
  long long stall_by_ns;         // ... by this much ...
  bool stall_after_sample;       // ... after the clock is sampled, not before
  long long stall_every;         // and every this many reads after it (0: once)
  bool stall_at_close;           // the stall comes in the next close instead
  bool stall_suspends;           // the device sleeps (the interval clocks stop)
  long long noise_ns;            // the reply takes from this long to twice it ...
  long long seed;                // ... as drawn from this seed
  long long system_step_after;   // after this many reads (-1: never) ...
  long long system_step_by_ns;   // ... the wall clock steps by this much
  long long system_slew_after;   // after this many reads (-1: never) ...
  long long system_slew_nppm;    // ... the wall clock runs this much fast ...
  long long system_slew_for_ns;  // ... for this long
  // This process only:
  long long polls;
  long long opens;
  bool stopped;
  long long stopped_seconds;
  bool jumped;
  bool close_stall_due;  // a stalled read has left its stall to the close
  long long close_stall_read;
};

struct open_node {
  int fd;
  int rtc;
};

sim_rtc rtcs[max_rtcs];
int rtc_count = 0;
open_node open_table[max_open];
int open_count = 0;

// ---- configuration ------------------------------------------------------------

sim_rtc *find_rtc(const char *path) {
  for (int i = 0; i < rtc_count; ++i)
    if (strcmp(rtcs[i].path, path) == 0) return &rtcs[i];
  return nullptr;
}

long long count_value(const char *key, const char *value) {
  long long n;
  if (!parse_count(value, max_count, &n))
    devsim_config_error("rtc: %s=%s is not a count from 0 to %lld", key, value, max_count);
  return n;
}

long long seconds_value(const char *key, const char *value) {
  long long ns;
  if (!parse_seconds_ns(value, &ns))
    devsim_config_error("rtc: %s=%s is not a number of seconds", key, value);
  return ns;
}

// "open,tick": the faults of fail=.
void configure_faults(sim_rtc *rtc, const char *list) {
  char copy[256];
  if (!*list || snprintf(copy, sizeof copy, "%s", list) >= static_cast<int>(sizeof copy))
    devsim_config_error("rtc: fail=%s is not a list of faults", list);
  char *save = nullptr;
  for (char *w = strtok_r(copy, ",", &save); w; w = strtok_r(nullptr, ",", &save)) {
    if (strcmp(w, "open") == 0)
      rtc->fail_open = true;
    else if (strcmp(w, "open-rw") == 0)
      rtc->fail_open_rw = true;
    else if (strcmp(w, "read") == 0)
      rtc->fail_reads_after = 0;
    else if (strcmp(w, "set") == 0)
      rtc->fail_set = true;
    else if (strcmp(w, "tick") == 0)
      rtc->stop_after = 0;
    else
      devsim_config_error("rtc: unknown fault \"%s\" in fail= (open, open-rw, read, set, tick)", w);
  }
}

// "sec:60,mon:12": raw values forced into the readings, by rtc_time field name.
void configure_fields(sim_rtc *rtc, const char *list) {
  char copy[256];
  if (!*list || snprintf(copy, sizeof copy, "%s", list) >= static_cast<int>(sizeof copy))
    devsim_config_error("rtc: fields=%s is not a list of NAME:VALUE", list);
  char *save = nullptr;
  for (char *w = strtok_r(copy, ",", &save); w; w = strtok_r(nullptr, ",", &save)) {
    char *value = strchr(w, ':');
    if (!value) {
      devsim_config_error("rtc: fields: \"%s\" is not NAME:VALUE", w);
      continue;  // not reached; for the static checkers
    }
    *value = '\0';
    ++value;
    int field = -1;
    for (int i = 0; i < field_count; ++i)
      if (strcmp(w, field_names[i]) == 0) field = i;
    if (field < 0)
      devsim_config_error(
          "rtc: fields: unknown field \"%s\" (sec, min, hour, mday, mon, year, wday, yday, isdst)",
          w);
    char *end = nullptr;
    errno = 0;
    long v = strtol(value, &end, 10);
    if (!*value || *end || errno || v < -2147483647L - 1 || v > 2147483647L)
      devsim_config_error("rtc: fields: %s:%s is not a whole number", w, value);
    rtc->field_forced[field] = true;
    rtc->field_value[field] = static_cast<int>(v);
  }
}

// The stall keys of a line; false for a key that is not one.
bool configure_stall_key(sim_rtc *rtc, const char *key, const char *value) {
  if (strcmp(key, "stall_after") == 0) {
    rtc->stall_after = count_value(key, value);
    return true;
  }
  if (strcmp(key, "stall_by") == 0) {
    rtc->stall_by_ns = seconds_value(key, value);
    if (rtc->stall_by_ns <= 0)
      devsim_config_error("rtc: stall_by=%s is not a length above 0", value);
    return true;
  }
  if (strcmp(key, "stall_where") == 0) {
    if (strcmp(value, "before") != 0 && strcmp(value, "after") != 0 && strcmp(value, "close") != 0)
      devsim_config_error("rtc: stall_where=%s is none of before, after and close", value);
    rtc->stall_after_sample = strcmp(value, "after") == 0;
    rtc->stall_at_close = strcmp(value, "close") == 0;
    return true;
  }
  if (strcmp(key, "stall_as") == 0) {
    if (strcmp(value, "hold") != 0 && strcmp(value, "suspend") != 0)
      devsim_config_error("rtc: stall_as=%s is neither hold nor suspend", value);
    rtc->stall_suspends = strcmp(value, "suspend") == 0;
    return true;
  }
  if (strcmp(key, "stall_every") == 0) {
    rtc->stall_every = count_value(key, value);
    if (rtc->stall_every == 0)
      devsim_config_error("rtc: stall_every=0: the stall repeats every N reads, N above 0");
    return true;
  }
  return false;
}

// The keys of read noise and of changes of the system clock in the middle of a
// run; false for a key that is not one.
bool configure_scenario_key(sim_rtc *rtc, const char *key, const char *value) {
  if (strcmp(key, "noise") == 0) {
    rtc->noise_ns = seconds_value(key, value);
    if (rtc->noise_ns < 0 || rtc->noise_ns > nanos_per_second)
      devsim_config_error("rtc: noise=%s is not a length from 0 to 1 second", value);
    return true;
  }
  if (strcmp(key, "seed") == 0) {
    rtc->seed = count_value(key, value);
    return true;
  }
  if (strcmp(key, "system_step_after") == 0) {
    rtc->system_step_after = count_value(key, value);
    if (rtc->system_step_after == 0)
      devsim_config_error("rtc: system_step_after=0: the step follows read N, N above 0");
    return true;
  }
  if (strcmp(key, "system_step_by") == 0) {
    rtc->system_step_by_ns = seconds_value(key, value);
    return true;
  }
  if (strcmp(key, "system_slew_after") == 0) {
    rtc->system_slew_after = count_value(key, value);
    if (rtc->system_slew_after == 0)
      devsim_config_error("rtc: system_slew_after=0: the slew follows read N, N above 0");
    return true;
  }
  if (strcmp(key, "system_slew_ppm") == 0) {
    rtc->system_slew_nppm = seconds_value(key, value);
    if (rtc->system_slew_nppm <= -1000000 * nanos_per_second)
      devsim_config_error("rtc: system_slew_ppm=%s is not a rate above -1000000 ppm", value);
    return true;
  }
  if (strcmp(key, "system_slew_for") == 0) {
    rtc->system_slew_for_ns = seconds_value(key, value);
    if (rtc->system_slew_for_ns <= 0)
      devsim_config_error("rtc: system_slew_for=%s is not a length above 0", value);
    return true;
  }
  return false;
}

void configure_key(sim_rtc *rtc, const char *key, const char *value) {
  if (configure_stall_key(rtc, key, value) || configure_scenario_key(rtc, key, value)) return;
  if (strcmp(key, "time") == 0) {
    if (!parse_seconds_split(value, &rtc->time_s, &rtc->time_frac_ns))
      devsim_config_error("rtc: time=%s is not a time in seconds since 1970", value);
    rtc->have_time = true;
  } else if (strcmp(key, "phase") == 0) {
    rtc->phase_ns = seconds_value(key, value);
  } else if (strcmp(key, "at") == 0) {
    rtc->at_ns = seconds_value(key, value);
    rtc->have_at = true;
  } else if (strcmp(key, "rate") == 0) {
    char *end = nullptr;
    double rate = strtod(value, &end);
    // -86400 s a day would stop the clock, less would run it backwards.
    if (!*value || *end || !isfinite(rate) || rate <= -86400.0 || rate > 8640000.0)
      devsim_config_error("rtc: rate=%s is not a drift in seconds a day above -86400", value);
    rtc->rate = rate;
  } else if (strcmp(key, "off_rate") == 0) {
    char *end = nullptr;
    double rate = strtod(value, &end);
    // A clock whose oscillator stops without power (a flat coin cell) stands
    // still while the device is off: -86400 s a day.
    if (!*value || *end || !isfinite(rate) || rate < -86400.0 || rate > 8640000.0)
      devsim_config_error("rtc: off_rate=%s is not a drift in seconds a day from -86400", value);
    rtc->off_rate = rate;
    rtc->have_off_rate = true;
  } else if (strcmp(key, "fail") == 0) {
    configure_faults(rtc, value);
  } else if (strcmp(key, "fail_reads_after") == 0) {
    rtc->fail_reads_after = count_value(key, value);
  } else if (strcmp(key, "fail_read_at") == 0) {
    rtc->fail_read_at = count_value(key, value);
  } else if (strcmp(key, "fail_read_errno") == 0) {
    if (strcmp(value, "EIO") == 0)
      rtc->fail_read_errno = EIO;
    else if (strcmp(value, "EINTR") == 0)
      rtc->fail_read_errno = EINTR;
    else
      devsim_config_error("rtc: fail_read_errno=%s is not EIO or EINTR", value);
  } else if (strcmp(key, "stop_after") == 0) {
    rtc->stop_after = count_value(key, value);
  } else if (strcmp(key, "jump_after") == 0) {
    rtc->jump_after = count_value(key, value);
  } else if (strcmp(key, "jump_by") == 0) {
    rtc->jump_by_ns = seconds_value(key, value);
  } else if (strcmp(key, "vanish_after_opens") == 0) {
    rtc->vanish_after_opens = count_value(key, value);
  } else if (strcmp(key, "fields") == 0) {
    configure_fields(rtc, value);
  } else if (strcmp(key, "fields_after") == 0) {
    rtc->fields_after = count_value(key, value);
  } else {
    devsim_config_error(
        "rtc: unknown key \"%s\" (time, phase, at, rate, off_rate, fail, fail_reads_after, "
        "fail_read_at, fail_read_errno, stop_after, "
        "jump_after, "
        "jump_by, vanish_after_opens, fields, fields_after, stall_after, stall_by, stall_where, "
        "stall_as, stall_every, noise, seed, system_step_after, system_step_by, "
        "system_slew_after, system_slew_ppm, system_slew_for)",
        key);
  }
}

// Keys that mean nothing without another: a line with one and not the other
// is a mistake. `given` follows paired_keys.
const char *const paired_keys[] = {"fail_read_at",
                                   "fail_read_errno",
                                   "jump_after",
                                   "jump_by",
                                   "fields_after",
                                   "fields",
                                   "stall_after",
                                   "stall_by",
                                   "stall_where",
                                   "stall_every",
                                   "stall_as",
                                   "noise",
                                   "seed",
                                   "system_step_after",
                                   "system_step_by",
                                   "system_slew_after",
                                   "system_slew_ppm",
                                   "system_slew_for"};
constexpr size_t paired_count = sizeof paired_keys / sizeof paired_keys[0];

bool key_given(const bool *given, const char *key) {
  for (size_t i = 0; i < paired_count; ++i)
    if (strcmp(paired_keys[i], key) == 0) return given[i];
  return false;
}

void check_pairs(const bool *given) {
  static const char *const pairs[][2] = {{"fail_read_errno", "fail_read_at"},
                                         {"jump_after", "jump_by"},
                                         {"jump_by", "jump_after"},
                                         {"fields_after", "fields"},
                                         {"stall_after", "stall_by"},
                                         {"stall_by", "stall_after"},
                                         {"stall_where", "stall_after"},
                                         {"stall_every", "stall_after"},
                                         {"stall_as", "stall_after"},
                                         {"seed", "noise"},
                                         {"system_step_after", "system_step_by"},
                                         {"system_step_by", "system_step_after"},
                                         {"system_slew_after", "system_slew_ppm"},
                                         {"system_slew_after", "system_slew_for"},
                                         {"system_slew_ppm", "system_slew_after"},
                                         {"system_slew_for", "system_slew_after"}};
  for (const auto &p : pairs)
    if (key_given(given, p[0]) && !key_given(given, p[1]))
      devsim_config_error("rtc: %s= needs %s= on the same line", p[0], p[1]);
}

void configure_rtc(char *words) {
  char *save = nullptr;
  char *path = strtok_r(words, " \t", &save);
  if (!path || strchr(path, '=')) {
    devsim_config_error("rtc: missing path (rtc PATH [KEY=VALUE ...])");
    return;  // not reached; for the static checkers
  }
  if (*path != '/') devsim_config_error("rtc: the path \"%s\" does not begin with /", path);
  if (strlen(path) >= sizeof rtcs[0].path) devsim_config_error("rtc: the path is too long");
  if (find_rtc(path)) devsim_config_error("rtc: %s is configured twice", path);
  if (rtc_count >= max_rtcs) devsim_config_error("rtc: more than %d clocks", max_rtcs);
  sim_rtc *rtc = &rtcs[rtc_count];
  memset(rtc, 0, sizeof *rtc);
  rtc->fail_reads_after = -1;
  rtc->fail_read_at = -1;
  rtc->fail_read_errno = EIO;
  rtc->stop_after = -1;
  rtc->jump_after = -1;
  rtc->vanish_after_opens = -1;
  rtc->stall_after = -1;
  rtc->system_step_after = -1;
  rtc->system_slew_after = -1;
  rtc->seed = rtc_count;
  snprintf(rtc->path, sizeof rtc->path, "%s", path);
  bool given[paired_count] = {};
  for (char *w = strtok_r(nullptr, " \t", &save); w; w = strtok_r(nullptr, " \t", &save)) {
    char *value = strchr(w, '=');
    if (!value) {
      devsim_config_error("rtc: \"%s\" is not KEY=VALUE", w);
      continue;  // not reached; for the static checkers
    }
    *value = '\0';
    ++value;
    for (size_t i = 0; i < paired_count; ++i)
      if (strcmp(paired_keys[i], w) == 0) given[i] = true;
    configure_key(rtc, w, value);
  }
  check_pairs(given);
  ++rtc_count;
}

// ---- the clocks -------------------------------------------------------------------

// The continuous reading of a record at true time `now`.
void reading_at(const world_rtc_record *r, long long now, long long *seconds, long long *frac_ns) {
  long long elapsed = now - r->true_ns;
  long double gained = static_cast<long double>(elapsed) * r->rate / 86400.0L;
  long long ns = r->clock_frac_ns + elapsed + static_cast<long long>(floorl(gained));
  *seconds = r->clock_s + floor_div(ns, nanos_per_second);
  *frac_ns = floor_mod(ns, nanos_per_second);
}

// A record that starts showing `seconds` + `frac_ns` now.
world_rtc_record record_from_now(long long seconds, long long frac_ns, double rate) {
  return world_rtc_record{seconds, frac_ns, vclock_true_ns(), rate};
}

// Without "at" a clock shows `time` (plus its phase) at the virtual clock's
// start, or at the real time of the first run. Without "time" it shows true
// time plus its phase. From then on its record lasts, so later processes
// continue the same clock; a changed rate applies from the moment it is seen.
void attach(sim_rtc *rtc) {
  long long at = rtc->have_at ? rtc->at_ns : vclock_first_true_ns();
  world_rtc_record initial;
  initial.true_ns = at;
  initial.clock_s = rtc->have_time ? rtc->time_s : floor_div(at, nanos_per_second);
  initial.clock_frac_ns =
      (rtc->have_time ? rtc->time_frac_ns : floor_mod(at, nanos_per_second)) + rtc->phase_ns;
  initial.rate = rtc->rate;
  world_rtc_record current;
  rtc->record = world_attach_rtc(rtc->path, &initial, &current);
  if (rtc->record < 0)
    devsim_config_error("rtc: no room for %s in the simulator's state", rtc->path);
  if (current.rate != rtc->rate) {
    long long s, frac;
    reading_at(&current, vclock_true_ns(), &s, &frac);
    world_rtc_record changed = record_from_now(s, frac, rtc->rate);
    world_write_rtc(rtc->record, &changed);
  }
}

long long clock_seconds_now(const sim_rtc *rtc) {
  world_rtc_record r;
  world_read_rtc(rtc->record, &r);
  long long s, frac;
  reading_at(&r, vclock_true_ns(), &s, &frac);
  return s;
}

long long shown_seconds(sim_rtc *rtc) {
  if (rtc->stopped) return rtc->stopped_seconds;
  long long seconds = clock_seconds_now(rtc);
  if (rtc->stop_after >= 0 && rtc->polls > rtc->stop_after) {
    rtc->stopped = true;
    rtc->stopped_seconds = seconds;
  }
  return seconds;
}

sim_rtc *rtc_of_fd(int fd) {
  for (int i = 0; i < open_count; ++i)
    if (open_table[i].fd == fd) return &rtcs[open_table[i].rtc];
  return nullptr;
}

void force_fields(const sim_rtc *rtc, rtc_time *out) {
  int *fields[field_count] = {&out->tm_sec,  &out->tm_min,  &out->tm_hour,
                              &out->tm_mday, &out->tm_mon,  &out->tm_year,
                              &out->tm_wday, &out->tm_yday, &out->tm_isdst};
  for (int i = 0; i < field_count; ++i)
    if (rtc->field_forced[i]) *fields[i] = rtc->field_value[i];
}

// The read of index `read` (0-based) is a stalled one.
bool stalls(const sim_rtc *rtc, long long read) {
  if (rtc->stall_after < 0 || read < rtc->stall_after) return false;
  if (read == rtc->stall_after) return true;
  return rtc->stall_every > 0 && (read - rtc->stall_after) % rtc->stall_every == 0;
}

// The process is held: by a busy machine, a preempting hypervisor, a stop signal.
void stall(const sim_rtc *rtc, long long read) {
  char by[40];
  const char *where =
      rtc->stall_at_close ? "close" : (rtc->stall_after_sample ? "after" : "before");
  devsim_log("stall %s read=%lld by=%s where=%s%s", rtc->path, read,
             format_ns(rtc->stall_by_ns, by, sizeof by), where,
             rtc->stall_suspends ? " as=suspend" : "");
  if (rtc->stall_suspends)
    vclock_suspend(rtc->stall_by_ns);
  else
    vclock_pass(rtc->stall_by_ns, true);
}

// The reply's way back over the bus after the chip latched its time: from
// `noise` to twice that, drawn from the clock's sequence, which continues
// across processes. Polls never come closer than `noise`, so a poll loop
// still sees polls of like length, while the tick is seen late by a
// different amount each time.
long long reply_latency_ns(const sim_rtc *rtc) {
  unsigned long long x = static_cast<unsigned long long>(rtc->seed) * 0x9e3779b97f4a7c15ULL +
                         static_cast<unsigned long long>(world_rtc_draw(rtc->record));
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  // The top 53 bits as a fraction in [0, 1).
  double fraction = static_cast<double>(x >> 11) / 9007199254740992.0;
  return rtc->noise_ns + static_cast<long long>(fraction * static_cast<double>(rtc->noise_ns));
}

// Another process (an administrator, a time daemon) changes the wall clock
// once this many reads are answered.
void system_events(const sim_rtc *rtc) {
  char by[40], sys[40], when[40];
  if (rtc->polls == rtc->system_step_after) {
    char caller[600];
    snprintf(caller, sizeof caller, "%s read=%lld", rtc->path, rtc->polls);
    vclock_step_system(rtc->system_step_by_ns, caller);
  }
  if (rtc->polls == rtc->system_slew_after) {
    vclock_slew_system(rtc->system_slew_nppm, rtc->system_slew_for_ns);
    devsim_log("system-slew %s read=%lld ppm=%s for=%s at true time %s", rtc->path, rtc->polls,
               format_delta_ns(rtc->system_slew_nppm, by, sizeof by),
               format_ns(rtc->system_slew_for_ns, sys, sizeof sys),
               format_ns(vclock_true_ns(), when, sizeof when));
  }
}

int read_time(sim_rtc *rtc, rtc_time *out) {
  long long read = rtc->polls++;
  vclock_poll_step();
  bool stalled = stalls(rtc, read);
  if (stalled && rtc->stall_at_close) {
    rtc->close_stall_due = true;
    rtc->close_stall_read = read;
    stalled = false;
  }
  if (stalled && !rtc->stall_after_sample) stall(rtc, read);
  if (read == rtc->fail_read_at) {
    devsim_log("read-failed %s read=%lld %s", rtc->path, read,
               rtc->fail_read_errno == EINTR ? "EINTR" : "EIO");
    errno = rtc->fail_read_errno;
    return -1;
  }
  if (rtc->fail_reads_after >= 0 && rtc->polls > rtc->fail_reads_after) {
    if (rtc->polls == rtc->fail_reads_after + 1)
      devsim_log("read-rejected %s poll=%lld", rtc->path, rtc->polls);
    errno = EIO;
    return -1;
  }
  if (rtc->jump_after >= 0 && !rtc->jumped && rtc->polls > rtc->jump_after) {
    rtc->jumped = true;
    world_rtc_record r;
    world_read_rtc(rtc->record, &r);
    r.clock_frac_ns += rtc->jump_by_ns;
    world_write_rtc(rtc->record, &r);
  }
  seconds_to_rtc_time(shown_seconds(rtc), out);
  if (rtc->polls > rtc->fields_after) force_fields(rtc, out);
  if (rtc->noise_ns > 0) vclock_pass(reply_latency_ns(rtc), true);
  if (stalled && rtc->stall_after_sample) stall(rtc, read);
  system_events(rtc);
  return 0;
}

int set_time(sim_rtc *rtc, const rtc_time *in) {
  char when[40];
  format_ns(vclock_true_ns(), when, sizeof when);
  if (rtc->fail_set || !valid_rtc_time(in)) {
    devsim_log("set-rejected %s %d %d %d %d %d %d wall=%s", rtc->path, in->tm_year, in->tm_mon,
               in->tm_mday, in->tm_hour, in->tm_min, in->tm_sec, when);
    errno = rtc->fail_set ? EIO : EINVAL;
    return -1;
  }
  long long seconds = rtc_time_seconds(in);
  world_rtc_record r = record_from_now(seconds, 0, rtc->rate);
  // The set is a write to memory: the marks make its moment a stop a tracer
  // can kill at, the clock not yet set and just set.
  devsim_mark("rtc-set-before", rtc->path);
  world_write_rtc(rtc->record, &r);
  devsim_mark("rtc-set-after", rtc->path);
  rtc->stopped = false;
  devsim_log("set %s %lld wall=%s fields=%d,%d,%d,%d,%d,%d,%d,%d,%d", rtc->path, seconds, when,
             in->tm_sec, in->tm_min, in->tm_hour, in->tm_mday, in->tm_mon, in->tm_year, in->tm_wday,
             in->tm_yday, in->tm_isdst);
  return 0;
}

const char *access_mode(int flags) {
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      return "ro";
    case O_WRONLY:
      return "wo";
    default:
      return "rw";
  }
}

}  // namespace

// ---- module hooks -------------------------------------------------------------

bool rtc_sim_configure(const char *line) {
  if (strncmp(line, "rtc", 3) != 0 || (line[3] != ' ' && line[3] != '\t' && line[3] != '\0'))
    return false;
  char copy[1024];
  snprintf(copy, sizeof copy, "%s", line + 3);
  configure_rtc(copy);
  return true;
}

void rtc_sim_prepare() {
  for (int i = 0; i < rtc_count; ++i) attach(&rtcs[i]);
}

bool rtc_sim_open(const char *path, int flags, int *fd) {
  sim_rtc *rtc = find_rtc(path);
  if (!rtc) return false;
  bool writable = (flags & O_ACCMODE) != O_RDONLY;
  bool vanished = (rtc->vanish_after_opens >= 0 && rtc->opens >= rtc->vanish_after_opens) ||
                  world_rtc_unplugged(rtc->record);
  if (rtc->fail_open || vanished || (writable && rtc->fail_open_rw) || open_count >= max_open) {
    devsim_log("open-rejected %s %s", path, access_mode(flags));
    errno = ENOENT;
    *fd = -1;
    return true;
  }
  // A real descriptor stands for the node, so the process sees ordinary
  // descriptor numbers (0 included when standard input is closed).
  int real_fd = devsim_resolve_real()->open("/dev/null", O_RDONLY | (flags & O_CLOEXEC));
  if (real_fd < 0) {
    *fd = -1;
    return true;
  }
  ++rtc->opens;
  open_table[open_count++] = {real_fd, static_cast<int>(rtc - rtcs)};
  *fd = real_fd;
  devsim_log("open %s %s fd=%d", path, access_mode(flags), real_fd);
  return true;
}

bool rtc_sim_ioctl(int fd, unsigned long request, void *arg, int *result) {
  sim_rtc *rtc = rtc_of_fd(fd);
  if (!rtc) return false;
  if (request == RTC_RD_TIME) {
    *result = read_time(rtc, static_cast<rtc_time *>(arg));
  } else if (request == RTC_SET_TIME) {
    *result = set_time(rtc, static_cast<const rtc_time *>(arg));
  } else {
    // No update interrupts, alarms or the rest: clients fall back to polling.
    errno = ENOTTY;
    *result = -1;
  }
  return true;
}

void rtc_sim_close(int fd) {
  for (int i = 0; i < open_count; ++i) {
    if (open_table[i].fd == fd) {
      // Logged so that tests can match every open of a node with its close.
      sim_rtc *rtc = &rtcs[open_table[i].rtc];
      devsim_log("close %s fd=%d", rtc->path, fd);
      if (rtc->close_stall_due) {
        rtc->close_stall_due = false;
        stall(rtc, rtc->close_stall_read);
      }
      open_table[i] = open_table[--open_count];
      return;
    }
  }
}

// RTC nodes are character devices of the rtc class (a major number the
// kernel hands out; 254 on most ARM boards), numbered in configuration order.
// A node gone after its opens ran out is absent; one whose opens fail
// (fail=open) is there all the same, as a node whose driver refuses them.
devsim_node_presence rtc_sim_node(const char *path, int fd, devsim_node *out) {
  const sim_rtc *rtc = path ? find_rtc(path) : rtc_of_fd(fd);
  if (!rtc) return devsim_node_presence::not_simulated;
  bool gone = (rtc->vanish_after_opens >= 0 && rtc->opens >= rtc->vanish_after_opens) ||
              world_rtc_unplugged(rtc->record);
  if (path && gone) return devsim_node_presence::absent;
  *out = {254, static_cast<unsigned>(rtc - rtcs)};
  return devsim_node_presence::present;
}

// Every clock with an off rate re-anchored now on the rate it runs at from
// here: the device switched off or on.
void rerate_for_power(bool off) {
  for (int i = 0; i < rtc_count; ++i) {
    const sim_rtc *rtc = &rtcs[i];
    if (!rtc->have_off_rate) continue;
    world_rtc_record r;
    world_read_rtc(rtc->record, &r);
    long long s, frac;
    reading_at(&r, vclock_true_ns(), &s, &frac);
    r = record_from_now(s, frac, off ? rtc->off_rate : rtc->rate);
    world_write_rtc(rtc->record, &r);
  }
}

void rtc_sim_switch_off() { rerate_for_power(true); }
void rtc_sim_switch_on() { rerate_for_power(false); }

bool rtc_sim_reading_at(const char *path, long long true_ns, long long *seconds,
                        long long *frac_ns) {
  int index = world_find_rtc(path);
  if (index < 0) return false;
  world_rtc_record r;
  world_read_rtc(index, &r);
  reading_at(&r, true_ns, seconds, frac_ns);
  return true;
}

bool rtc_sim_plug(const char *path, bool plugged) {
  int index = world_find_rtc(path);
  if (index < 0) return false;
  world_set_rtc_unplugged(index, !plugged);
  char when[40];
  devsim_log("%s %s at true time %s", plugged ? "plug" : "unplug", path,
             format_ns(vclock_true_ns(), when, sizeof when));
  return true;
}

bool rtc_sim_reading(const char *path, long long *seconds, long long *frac_ns) {
  int index = world_find_rtc(path);
  if (index < 0) return false;
  world_rtc_record r;
  world_read_rtc(index, &r);
  reading_at(&r, vclock_true_ns(), seconds, frac_ns);
  return true;
}

bool rtc_sim_write(const char *path, long long seconds, long long frac_ns) {
  int index = world_find_rtc(path);
  if (index < 0) return false;
  world_rtc_record r;
  world_read_rtc(index, &r);
  r = record_from_now(seconds, frac_ns, r.rate);
  world_write_rtc(index, &r);
  char when[40];
  devsim_log("set-rtc %s %lld.%06lld at true time %s", path, seconds, frac_ns / 1000,
             format_ns(r.true_ns, when, sizeof when));
  return true;
}

DEVSIM_MODEL(rtc_model) = {.name = "rtc",
                           .prepare_rank = 1,
                           .configure = rtc_sim_configure,
                           .prepare = rtc_sim_prepare,
                           .start = nullptr,
                           .open = rtc_sim_open,
                           .ioctl = rtc_sim_ioctl,
                           .mmap = nullptr,
                           .munmap = nullptr,
                           .close = rtc_sim_close,
                           .node = rtc_sim_node};
