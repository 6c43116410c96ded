// RTC module of the device simulator, and the clock that the simulated RTCs
// and the process share.
//
// Each simulated RTC keeps a continuous time: at wall time `anchor_wall` it
// shows `anchor_clock` (whole seconds plus a fraction), and it runs at
// (1 + rate / 86400) seconds per wall second. RTC_RD_TIME shows the whole seconds of it; RTC_SET_TIME re-anchors it
// at the moment of the set, so the new second begins then, as on a real chip.
//
// The wall clock is either virtual (the default) or real. The virtual clock
// answers gettimeofday, clock_gettime, time and the sleeps of the process; it
// advances by a fixed step on each RTC_RD_TIME and by the length of each sleep,
// so runs are exact and repeatable and a busy wait costs little real time. In
// real mode those calls go to the C library and the clocks follow its clock;
// "shift" moves the wall clock that the process and the clocks see by whole
// seconds, so that a run can take place in the past (a sync a week ago, say)
// while the clocks keep their sub-second phases against the system clock.
//
// Configuration lines (see devsim.h for the file):
//   clock virtual [start=SECONDS] [step=SECONDS]
//   clock real [shift=SECONDS]
//   rtc PATH [time=SECONDS] [phase=SECONDS] [at=SECONDS] [rate=S_PER_DAY]
//            [fail=open,open-rw,read,set,tick] [fail_reads_after=N]
//            [stop_after=N] [jump_after=N] [jump_by=SECONDS]
//            [vanish_after_opens=N] [fields=NAME:VALUE,...] [fields_after=N]
// vanish_after_opens: after N successful opens the node is gone (ENOENT), as
// when a device is unplugged in the middle of a run. fields: from poll
// fields_after + 1 on, the readings carry these raw field values (sec, min,
// hour, mday, mon, year, wday, yday, isdst), such as sec:60 or mon:12, as a
// faulty chip or driver might deliver them.
// What lasts across runs (the clocks that were set, the virtual time) is kept
// in "<config>.state"; each open, close, set and injected failure is logged.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/rtc.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "devsim.h"

#define DEVSIM_SYMBOL(name) __asm__(name) __attribute__((visibility("default")))

namespace {

constexpr long long kNanosPerSecond = 1000000000LL;

// Kept free of member initialisers: the table must be zero before any
// constructor runs, since the core may read the configuration first.
struct sim_rtc {
  char path[512];
  // What the clock shows at anchor_wall_ns, as whole seconds and nanoseconds
  // (whole seconds reach far beyond what 64-bit nanoseconds can count).
  long long anchor_clock_s;
  long long anchor_clock_frac_ns;
  long long anchor_wall_ns;
  double rate;              // seconds per day gained against the wall clock
  bool fail_open;         // no open succeeds
  bool fail_open_rw;      // read-write opens fail (the clock cannot be set)
  bool fail_set;          // RTC_SET_TIME is rejected
  long long fail_reads_after;  // reads after this many successful polls fail
  long long stop_after;        // the clock stands still after this many polls
  long long jump_after;        // after this many polls the clock jumps ...
  long long jump_by_ns;         // ... by this much
  long long vanish_after_opens;  // opens after this many successful ones fail
  long long fields_after;        // readings after this many polls carry ...
  bool field_forced[9];          // ... these raw field values
  int field_value[9];
  // This process only:
  long long polls;
  long long opens;
  bool stopped;
  long long stopped_seconds;
  bool jumped;
  // As configured; the anchor is fixed once the clock mode is known.
  long long time_s, time_frac_ns, phase_ns, at_ns;
  bool have_time, have_at;
};

struct open_node {
  int fd;
  int rtc;
};

sim_rtc g_rtcs[16];
int g_rtc_count = 0;
open_node g_open[64];
int g_open_count = 0;

bool g_virtual = true;
long long g_shift_s = 0;             // real mode: whole seconds added to the wall clock
long long g_start_ns = 1700000000LL * kNanosPerSecond;
long long g_step_ns = 1000;          // one microsecond per poll
long long g_now_ns = 0;              // the virtual wall clock
long long g_mono_origin_ns = 0;      // virtual time at which this process started
bool g_clock_ready = false;

// Real clock functions, for real mode and for calls that are not ours.
using clock_gettime_fn = int (*)(clockid_t, timespec *);
clock_gettime_fn g_real_clock_gettime = nullptr;

// ---- numbers ----------------------------------------------------------------

// Decimal seconds ("1700000000.25", "-3", "0.000001"): the sign, and the
// magnitude as whole seconds and nanoseconds (digits past the ninth dropped).
bool parse_decimal_seconds(const char *text, bool *negative, long long *whole, long long *fraction) {
  *negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (!*text) return false;
  *whole = 0;
  *fraction = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text) *whole = *whole * 10 + (*text - '0');
  if (*text == '.') {
    for (++text; *text >= '0' && *text <= '9'; ++text)
      if (digits < 9) *fraction = *fraction * 10 + (*text - '0'), ++digits;
  }
  if (*text) return false;
  for (; digits < 9; ++digits) *fraction *= 10;
  return true;
}

// Decimal seconds to nanoseconds, exactly.
bool parse_seconds(const char *text, long long *ns) {
  bool negative;
  long long whole, fraction;
  if (!parse_decimal_seconds(text, &negative, &whole, &fraction)) return false;
  long long value = whole * kNanosPerSecond + fraction;
  *ns = negative ? -value : value;
  return true;
}

// Decimal seconds as whole seconds and a nanosecond fraction in [0, 1e9).
bool parse_seconds_split(const char *text, long long *seconds, long long *frac_ns) {
  const char *digits = text + (*text == '-' || *text == '+');
  if (*digits < '0' || *digits > '9') return false;
  bool negative;
  long long whole, fraction;
  if (!parse_decimal_seconds(text, &negative, &whole, &fraction)) return false;
  if (!negative) {
    *seconds = whole;
    *frac_ns = fraction;
  } else {
    *seconds = -whole - (fraction > 0 ? 1 : 0);
    *frac_ns = fraction > 0 ? kNanosPerSecond - fraction : 0;
  }
  return true;
}

long long floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

long long floor_mod(long long a, long long b) { return a - floor_div(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  long long era = floor_div(y, 400);
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool leap_year(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// What the kernel's RTC core accepts for RTC_SET_TIME.
bool valid_rtc_time(const rtc_time *t) {
  static const int days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t->tm_year < 70 || t->tm_mon < 0 || t->tm_mon > 11 || t->tm_mday < 1) return false;
  long long year = 1900LL + t->tm_year;
  int month_days = days_in_month[t->tm_mon] + (t->tm_mon == 1 && leap_year(year) ? 1 : 0);
  return t->tm_mday <= month_days && t->tm_hour >= 0 && t->tm_hour <= 23 && t->tm_min >= 0 &&
         t->tm_min <= 59 && t->tm_sec >= 0 && t->tm_sec <= 59;
}

long long rtc_time_seconds(const rtc_time *t) {
  long long days = days_from_civil(1900LL + t->tm_year, static_cast<unsigned>(t->tm_mon + 1),
                                   static_cast<unsigned>(t->tm_mday));
  return days * 86400 + t->tm_hour * 3600LL + t->tm_min * 60LL + t->tm_sec;
}

void seconds_to_rtc_time(long long seconds, rtc_time *out) {
  time_t t = static_cast<time_t>(seconds);
  tm broken;
  memset(&broken, 0, sizeof broken);
  gmtime_r(&t, &broken);
  out->tm_sec = broken.tm_sec;
  out->tm_min = broken.tm_min;
  out->tm_hour = broken.tm_hour;
  out->tm_mday = broken.tm_mday;
  out->tm_mon = broken.tm_mon;
  out->tm_year = broken.tm_year;
  out->tm_wday = broken.tm_wday;
  out->tm_yday = broken.tm_yday;
  out->tm_isdst = 0;
}

// "S.ffffff" text of a nanosecond time, for the log.
const char *format_ns(long long ns, char *buf, size_t size) {
  long long whole = floor_div(ns, kNanosPerSecond);
  long long micros = floor_mod(ns, kNanosPerSecond) / 1000;
  snprintf(buf, size, "%lld.%06lld", whole, micros);
  return buf;
}

// ---- the wall clock ---------------------------------------------------------

void resolve_real_clock() {
  if (g_real_clock_gettime) return;
  // On 32-bit targets the 64-bit-time variant fills the timespec declared here.
  if (sizeof(long) == 4)
    g_real_clock_gettime = reinterpret_cast<clock_gettime_fn>(dlsym(RTLD_NEXT, "__clock_gettime64"));
  if (!g_real_clock_gettime)
    g_real_clock_gettime = reinterpret_cast<clock_gettime_fn>(dlsym(RTLD_NEXT, "clock_gettime"));
}

long long real_clock_ns(clockid_t id) {
  resolve_real_clock();
  timespec ts = {};
  g_real_clock_gettime(id, &ts);
  return static_cast<long long>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

void load_state();
void anchor_configured_clocks(long long first_wall_ns);

void prepare_clock() {
  if (g_clock_ready) return;
  devsim_ensure_configured();
  if (g_clock_ready) return;
  g_clock_ready = true;
  g_now_ns = g_start_ns;
  anchor_configured_clocks(g_virtual ? g_start_ns
                                     : real_clock_ns(CLOCK_REALTIME) + g_shift_s * kNanosPerSecond);
  load_state();
  g_mono_origin_ns = g_now_ns;
}

// The time functions answer from the virtual clock only once this module's
// constructor has set the clock up. Calls before that come from the loader or
// from a sanitizer runtime preloaded ahead of the simulator, possibly with its
// allocator locked; setting up from there (reading files, so allocating) would
// deadlock, so they get the real clock.
bool g_clock_started = false;

bool virtual_clock_active() { return g_clock_started && g_virtual; }

long long wall_ns() {
  prepare_clock();
  return g_virtual ? g_now_ns : real_clock_ns(CLOCK_REALTIME) + g_shift_s * kNanosPerSecond;
}

// The clocks a program reads for the time of day follow the virtual wall clock;
// the rest measure intervals and follow virtual time from the process start.
bool is_wall_clock(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI;
}

bool is_interval_clock(clockid_t id) {
  return id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_MONOTONIC_COARSE ||
         id == CLOCK_BOOTTIME;
}

long long virtual_clock_ns(clockid_t id) {
  if (is_wall_clock(id)) return g_now_ns;
  return g_now_ns - g_mono_origin_ns + 1000 * kNanosPerSecond;
}

void advance_ns(long long ns) {
  if (ns > 0) g_now_ns += ns;
}

// ---- persistent state -------------------------------------------------------

bool state_path(char *buf, size_t size) {
  const char *config = devsim_config_path();
  return config && snprintf(buf, size, "%s.state", config) < static_cast<int>(size);
}

sim_rtc *find_rtc(const char *path) {
  for (int i = 0; i < g_rtc_count; ++i)
    if (strcmp(g_rtcs[i].path, path) == 0) return &g_rtcs[i];
  return nullptr;
}

void load_state() {
  char path[4096];
  if (!state_path(path, sizeof path)) return;
  FILE *f = fopen(path, "r");
  if (!f) return;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    char name[600];
    long long a = 0, b = 0, c = 0;
    if (sscanf(line, "now %lld", &a) == 1) {
      if (g_virtual && a > g_now_ns) g_now_ns = a;
    } else if (sscanf(line, "rtc %599s %lld %lld %lld", name, &a, &b, &c) == 4) {
      if (sim_rtc *rtc = find_rtc(name)) {
        rtc->anchor_clock_s = a;
        rtc->anchor_clock_frac_ns = b;
        rtc->anchor_wall_ns = c;
      }
    }
  }
  fclose(f);
}

// Rewritten whole through a temporary file, so a reader never sees half of it.
void save_state() {
  char path[4096], temp[4200];
  if (!state_path(path, sizeof path)) return;
  snprintf(temp, sizeof temp, "%s.tmp%d", path, static_cast<int>(getpid()));
  FILE *f = fopen(temp, "w");
  if (!f) return;
  if (g_virtual) fprintf(f, "now %lld\n", g_now_ns);
  for (int i = 0; i < g_rtc_count; ++i) {
      fprintf(f, "rtc %s %lld %lld %lld\n", g_rtcs[i].path, g_rtcs[i].anchor_clock_s,
              g_rtcs[i].anchor_clock_frac_ns, g_rtcs[i].anchor_wall_ns);
  }
  fclose(f);
  rename(temp, path);
}

// ---- configuration ----------------------------------------------------------

void configure_clock(char *words) {
  char *save = nullptr;
  for (char *w = strtok_r(words, " \t", &save); w; w = strtok_r(nullptr, " \t", &save)) {
    long long ns;
    if (strcmp(w, "virtual") == 0) g_virtual = true;
    else if (strcmp(w, "real") == 0) g_virtual = false;
    else if (strncmp(w, "start=", 6) == 0 && parse_seconds(w + 6, &ns)) g_start_ns = ns;
    else if (strncmp(w, "step=", 5) == 0 && parse_seconds(w + 5, &ns) && ns >= 0) g_step_ns = ns;
    else if (strncmp(w, "shift=", 6) == 0 && parse_seconds(w + 6, &ns)) g_shift_s = ns / kNanosPerSecond;
  }
}

void configure_faults(sim_rtc *rtc, const char *list) {
  char copy[256];
  snprintf(copy, sizeof copy, "%s", list);
  char *save = nullptr;
  for (char *w = strtok_r(copy, ",", &save); w; w = strtok_r(nullptr, ",", &save)) {
    if (strcmp(w, "open") == 0) rtc->fail_open = true;
    else if (strcmp(w, "open-rw") == 0) rtc->fail_open_rw = true;
    else if (strcmp(w, "read") == 0) rtc->fail_reads_after = 0;
    else if (strcmp(w, "set") == 0) rtc->fail_set = true;
    else if (strcmp(w, "tick") == 0) rtc->stop_after = 0;
  }
}

// "sec:60,mon:12": raw values forced into the readings, by rtc_time field name.
void configure_fields(sim_rtc *rtc, const char *list) {
  static const char *const names[9] = {"sec", "min", "hour", "mday", "mon", "year", "wday", "yday", "isdst"};
  char copy[256];
  snprintf(copy, sizeof copy, "%s", list);
  char *save = nullptr;
  for (char *w = strtok_r(copy, ",", &save); w; w = strtok_r(nullptr, ",", &save)) {
    char *value = strchr(w, ':');
    if (!value) continue;
    *value++ = '\0';
    for (int i = 0; i < 9; ++i) {
      if (strcmp(w, names[i]) == 0) {
        rtc->field_forced[i] = true;
        rtc->field_value[i] = atoi(value);
      }
    }
  }
}

void force_fields(const sim_rtc *rtc, rtc_time *out) {
  int *fields[9] = {&out->tm_sec,  &out->tm_min,  &out->tm_hour, &out->tm_mday, &out->tm_mon,
                    &out->tm_year, &out->tm_wday, &out->tm_yday, &out->tm_isdst};
  for (int i = 0; i < 9; ++i)
    if (rtc->field_forced[i]) *fields[i] = rtc->field_value[i];
}

void configure_rtc(char *words) {
  char *save = nullptr;
  char *path = strtok_r(words, " \t", &save);
  if (!path || g_rtc_count >= static_cast<int>(sizeof g_rtcs / sizeof g_rtcs[0])) return;
  sim_rtc *rtc = &g_rtcs[g_rtc_count++];
  memset(rtc, 0, sizeof *rtc);
  rtc->fail_reads_after = -1;
  rtc->stop_after = -1;
  rtc->jump_after = -1;
  rtc->vanish_after_opens = -1;
  snprintf(rtc->path, sizeof rtc->path, "%s", path);
  long long &phase_ns = rtc->phase_ns, &at_ns = rtc->at_ns;
  bool &have_time = rtc->have_time, &have_at = rtc->have_at;
  for (char *w = strtok_r(nullptr, " \t", &save); w; w = strtok_r(nullptr, " \t", &save)) {
    char *value = strchr(w, '=');
    if (!value) continue;
    *value++ = '\0';
    long long ns;
    if (strcmp(w, "time") == 0 && parse_seconds_split(value, &rtc->time_s, &rtc->time_frac_ns))
      have_time = true;
    else if (strcmp(w, "phase") == 0 && parse_seconds(value, &ns)) phase_ns = ns;
    else if (strcmp(w, "at") == 0 && parse_seconds(value, &ns)) at_ns = ns, have_at = true;
    else if (strcmp(w, "rate") == 0) rtc->rate = strtod(value, nullptr);
    else if (strcmp(w, "fail") == 0) configure_faults(rtc, value);
    else if (strcmp(w, "fail_reads_after") == 0) rtc->fail_reads_after = atoll(value);
    else if (strcmp(w, "stop_after") == 0) rtc->stop_after = atoll(value);
    else if (strcmp(w, "jump_after") == 0) rtc->jump_after = atoll(value);
    else if (strcmp(w, "jump_by") == 0 && parse_seconds(value, &ns)) rtc->jump_by_ns = ns;
    else if (strcmp(w, "vanish_after_opens") == 0) rtc->vanish_after_opens = atoll(value);
    else if (strcmp(w, "fields") == 0) configure_fields(rtc, value);
    else if (strcmp(w, "fields_after") == 0) rtc->fields_after = atoll(value);
  }
}

// Without "at" a clock shows `time` (plus its phase) when the run begins: at
// the virtual clock's start, or at the real time of the first run. Without
// "time" it shows the wall clock plus its phase. From the first run on, the
// anchors live in the state file, so later runs continue the same clocks.
void anchor_configured_clocks(long long first_wall_ns) {
  for (int i = 0; i < g_rtc_count; ++i) {
    sim_rtc *rtc = &g_rtcs[i];
    long long at = rtc->have_at ? rtc->at_ns : first_wall_ns;
    rtc->anchor_wall_ns = at;
    rtc->anchor_clock_s = rtc->have_time ? rtc->time_s : floor_div(at, kNanosPerSecond);
    rtc->anchor_clock_frac_ns =
        (rtc->have_time ? rtc->time_frac_ns : floor_mod(at, kNanosPerSecond)) + rtc->phase_ns;
  }
}

// ---- the simulated clocks ---------------------------------------------------

// The whole seconds the clock shows at wall time `wall`.
long long clock_seconds_at(const sim_rtc *rtc, long long wall) {
  long long elapsed = wall - rtc->anchor_wall_ns;
  long double gained = static_cast<long double>(elapsed) * rtc->rate / 86400.0L;
  long long ns = rtc->anchor_clock_frac_ns + elapsed + static_cast<long long>(floorl(gained));
  return rtc->anchor_clock_s + floor_div(ns, kNanosPerSecond);
}

long long shown_seconds(sim_rtc *rtc) {
  if (rtc->stopped) return rtc->stopped_seconds;
  long long seconds = clock_seconds_at(rtc, wall_ns());
  if (rtc->stop_after >= 0 && rtc->polls > rtc->stop_after) {
    rtc->stopped = true;
    rtc->stopped_seconds = seconds;
  }
  return seconds;
}

sim_rtc *rtc_of_fd(int fd) {
  for (int i = 0; i < g_open_count; ++i)
    if (g_open[i].fd == fd) return &g_rtcs[g_open[i].rtc];
  return nullptr;
}

int read_time(sim_rtc *rtc, rtc_time *out) {
  ++rtc->polls;
  if (g_virtual) advance_ns(g_step_ns);
  if (rtc->fail_reads_after >= 0 && rtc->polls > rtc->fail_reads_after) {
    if (rtc->polls == rtc->fail_reads_after + 1) devsim_log("read-rejected %s poll=%lld", rtc->path, rtc->polls);
    errno = EIO;
    return -1;
  }
  if (rtc->jump_after >= 0 && !rtc->jumped && rtc->polls > rtc->jump_after) {
    rtc->jumped = true;
    rtc->anchor_clock_frac_ns += rtc->jump_by_ns;
  }
  seconds_to_rtc_time(shown_seconds(rtc), out);
  if (rtc->polls > rtc->fields_after) force_fields(rtc, out);
  return 0;
}

int set_time(sim_rtc *rtc, const rtc_time *in) {
  char when[64];
  format_ns(wall_ns(), when, sizeof when);
  if (rtc->fail_set || !valid_rtc_time(in)) {
    devsim_log("set-rejected %s %d %d %d %d %d %d wall=%s", rtc->path, in->tm_year, in->tm_mon,
               in->tm_mday, in->tm_hour, in->tm_min, in->tm_sec, when);
    errno = rtc->fail_set ? EIO : EINVAL;
    return -1;
  }
  long long seconds = rtc_time_seconds(in);
  rtc->anchor_clock_s = seconds;
  rtc->anchor_clock_frac_ns = 0;
  rtc->anchor_wall_ns = wall_ns();
  rtc->stopped = false;
  devsim_log("set %s %lld wall=%s fields=%d,%d,%d,%d,%d,%d,%d,%d,%d", rtc->path, seconds, when,
             in->tm_sec, in->tm_min, in->tm_hour, in->tm_mday, in->tm_mon, in->tm_year, in->tm_wday,
             in->tm_yday, in->tm_isdst);
  save_state();
  return 0;
}

__attribute__((constructor)) void rtc_sim_start() {
  resolve_real_clock();
  if (devsim_config_path()) {
    prepare_clock();
    g_clock_started = true;
  }
}

__attribute__((destructor)) void rtc_sim_finish() {
  if (devsim_config_path() && g_clock_ready) save_state();
}

}  // namespace

// ---- module hooks -------------------------------------------------------------

bool rtc_sim_configure(const char *line) {
  char copy[1024];
  snprintf(copy, sizeof copy, "%s", line);
  if (strncmp(copy, "clock", 5) == 0 && (copy[5] == ' ' || copy[5] == '\t' || copy[5] == '\0')) {
    configure_clock(copy + 5);
    return true;
  }
  if (strncmp(copy, "rtc", 3) == 0 && (copy[3] == ' ' || copy[3] == '\t')) {
    configure_rtc(copy + 3);
    return true;
  }
  return false;
}

bool rtc_sim_open(const char *path, int flags, int *fd) {
  sim_rtc *rtc = find_rtc(path);
  if (!rtc) return false;
  prepare_clock();
  bool writable = (flags & O_ACCMODE) != O_RDONLY;
  bool vanished = rtc->vanish_after_opens >= 0 && rtc->opens >= rtc->vanish_after_opens;
  if (rtc->fail_open || vanished || (writable && rtc->fail_open_rw) || g_open_count >= 64) {
    devsim_log("open-rejected %s %s", path, writable ? "rw" : "ro");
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
  g_open[g_open_count++] = {real_fd, static_cast<int>(rtc - g_rtcs)};
  *fd = real_fd;
  devsim_log("open %s %s fd=%d", path, writable ? "rw" : "ro", real_fd);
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
  for (int i = 0; i < g_open_count; ++i) {
    if (g_open[i].fd == fd) {
      // Logged so that tests can match every open of a node with its close.
      devsim_log("close %s fd=%d", g_rtcs[g_open[i].rtc].path, fd);
      g_open[i] = g_open[--g_open_count];
      return;
    }
  }
}

// ---- the virtual wall clock and sleeps ------------------------------------------

namespace {

template <typename F>
F real_symbol(F *slot, const char *name) {
  if (!*slot) *slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return *slot;
}

// Time values as the two ABIs lay them out: the native ones, and on 32-bit
// targets the legacy 32-bit-seconds records next to the 64-bit-time ones.
void fill_micro(long long ns, long long *sec, long long *usec) {
  *sec = floor_div(ns, kNanosPerSecond);
  *usec = floor_mod(ns, kNanosPerSecond) / 1000;
}

void fill_nano(long long ns, long long *sec, long long *nsec) {
  *sec = floor_div(ns, kNanosPerSecond);
  *nsec = floor_mod(ns, kNanosPerSecond);
}

long long sleep_ns(long long sec, long long frac_ns) {
  if (sec < 0 || frac_ns < 0) return 0;
  return sec * kNanosPerSecond + frac_ns;
}

}  // namespace

// The calls below are defined once per ABI with macros. TV/TS are the
// record types; the fields are converted through long long.
// The real clock functions are looked up when the library loads: a lookup on
// the first call would land inside the first timed window of a measurement
// (the wall-clock read just after a tick) and make it late by the lookup.
#define DEFINE_TIME_FUNCTIONS(SUFFIX, NAME_GTOD, NAME_CGT, NAME_TIME, NAME_SELECT, NAME_NANOSLEEP,  \
                              NAME_CNS, TV, TS, TT)                                                   \
  static int (*real_gettimeofday##SUFFIX)(TV *, void *);                                              \
  static int (*real_clock_gettime##SUFFIX)(clockid_t, TS *);                                          \
  static TT (*real_time##SUFFIX)(TT *);                                                               \
  __attribute__((constructor)) static void resolve_time_functions##SUFFIX() {                         \
    real_symbol(&real_gettimeofday##SUFFIX, NAME_GTOD);                                               \
    real_symbol(&real_clock_gettime##SUFFIX, NAME_CGT);                                               \
    real_symbol(&real_time##SUFFIX, NAME_TIME);                                                       \
  }                                                                                                   \
  extern "C" int devsim_gettimeofday##SUFFIX(TV *tv, void *tz) DEVSIM_SYMBOL(NAME_GTOD);             \
  extern "C" int devsim_gettimeofday##SUFFIX(TV *tv, void *tz) {                                      \
    auto &real = real_gettimeofday##SUFFIX;                                                           \
    if (!virtual_clock_active()) {                                                                    \
      int result = real_symbol(&real, NAME_GTOD)(tv, tz);                                             \
      if (tv) tv->tv_sec += g_shift_s;                                                                \
      return result;                                                                                  \
    }                                                                                                 \
    devsim_note_call(NAME_GTOD);                                                                      \
    if (tv) {                                                                                         \
      long long s, us;                                                                                \
      fill_micro(g_now_ns, &s, &us);                                                                  \
      tv->tv_sec = s;                                                                                 \
      tv->tv_usec = us;                                                                               \
    }                                                                                                 \
    if (tz) memset(tz, 0, 2 * sizeof(int));                                                           \
    return 0;                                                                                         \
  }                                                                                                   \
  extern "C" int devsim_clock_gettime##SUFFIX(clockid_t id, TS *ts) DEVSIM_SYMBOL(NAME_CGT);         \
  extern "C" int devsim_clock_gettime##SUFFIX(clockid_t id, TS *ts) {                                 \
    auto &real = real_clock_gettime##SUFFIX;                                                          \
    if (!virtual_clock_active() || !(is_wall_clock(id) || is_interval_clock(id))) {                   \
      int result = real_symbol(&real, NAME_CGT)(id, ts);                                              \
      if (result == 0 && is_wall_clock(id)) ts->tv_sec += g_shift_s;                                  \
      return result;                                                                                  \
    }                                                                                                 \
    devsim_note_call(NAME_CGT);                                                                       \
    long long s, ns;                                                                                  \
    fill_nano(virtual_clock_ns(id), &s, &ns);                                                         \
    ts->tv_sec = s;                                                                                   \
    ts->tv_nsec = ns;                                                                                 \
    return 0;                                                                                         \
  }                                                                                                   \
  extern "C" TT devsim_time##SUFFIX(TT *out) DEVSIM_SYMBOL(NAME_TIME);                               \
  extern "C" TT devsim_time##SUFFIX(TT *out) {                                                        \
    auto &real = real_time##SUFFIX;                                                                   \
    if (!virtual_clock_active()) {                                                                    \
      TT now = static_cast<TT>(real_symbol(&real, NAME_TIME)(nullptr) + g_shift_s);                   \
      if (out) *out = now;                                                                            \
      return now;                                                                                     \
    }                                                                                                 \
    devsim_note_call(NAME_TIME);                                                                      \
    TT now = static_cast<TT>(floor_div(g_now_ns, kNanosPerSecond));                                   \
    if (out) *out = now;                                                                              \
    return now;                                                                                       \
  }                                                                                                   \
  extern "C" int devsim_select##SUFFIX(int n, fd_set *r, fd_set *w, fd_set *e, TV *timeout)          \
      DEVSIM_SYMBOL(NAME_SELECT);                                                                     \
  extern "C" int devsim_select##SUFFIX(int n, fd_set *r, fd_set *w, fd_set *e, TV *timeout) {        \
    static int (*real)(int, fd_set *, fd_set *, fd_set *, TV *);                                      \
    /* Only the pure sleep (no descriptors) is virtual. */                                            \
    if (!virtual_clock_active() || n != 0 || !timeout)                                                \
      return real_symbol(&real, NAME_SELECT)(n, r, w, e, timeout);                                    \
    devsim_note_call(NAME_SELECT);                                                                    \
    advance_ns(sleep_ns(timeout->tv_sec, static_cast<long long>(timeout->tv_usec) * 1000));           \
    timeout->tv_sec = 0;                                                                              \
    timeout->tv_usec = 0;                                                                             \
    return 0;                                                                                         \
  }                                                                                                   \
  extern "C" int devsim_nanosleep##SUFFIX(const TS *req, TS *rem) DEVSIM_SYMBOL(NAME_NANOSLEEP);     \
  extern "C" int devsim_nanosleep##SUFFIX(const TS *req, TS *rem) {                                   \
    static int (*real)(const TS *, TS *);                                                             \
    if (!virtual_clock_active() || !req) return real_symbol(&real, NAME_NANOSLEEP)(req, rem);         \
    devsim_note_call(NAME_NANOSLEEP);                                                                 \
    advance_ns(sleep_ns(req->tv_sec, req->tv_nsec));                                                  \
    if (rem) rem->tv_sec = 0, rem->tv_nsec = 0;                                                       \
    return 0;                                                                                         \
  }                                                                                                   \
  extern "C" int devsim_clock_nanosleep##SUFFIX(clockid_t id, int flags, const TS *req, TS *rem)     \
      DEVSIM_SYMBOL(NAME_CNS);                                                                        \
  extern "C" int devsim_clock_nanosleep##SUFFIX(clockid_t id, int flags, const TS *req, TS *rem) {   \
    static int (*real)(clockid_t, int, const TS *, TS *);                                             \
    if (!virtual_clock_active() || !req || !(is_wall_clock(id) || is_interval_clock(id)))             \
      return real_symbol(&real, NAME_CNS)(id, flags, req, rem);                                       \
    devsim_note_call(NAME_CNS);                                                                       \
    long long length = sleep_ns(req->tv_sec, req->tv_nsec);                                           \
    if (flags & TIMER_ABSTIME) length = req->tv_sec * kNanosPerSecond + req->tv_nsec -                \
                                        virtual_clock_ns(id);                                         \
    advance_ns(length);                                                                               \
    if (rem && !(flags & TIMER_ABSTIME)) rem->tv_sec = 0, rem->tv_nsec = 0;                           \
    return 0;                                                                                         \
  }

#if __SIZEOF_LONG__ == 8
DEFINE_TIME_FUNCTIONS(, "gettimeofday", "clock_gettime", "time", "select", "nanosleep",
                      "clock_nanosleep", timeval, timespec, time_t)
#else
// 32-bit ARM: the legacy entry points take 32-bit seconds ...
struct timeval32 {
  int32_t tv_sec;
  int32_t tv_usec;
};
struct timespec32 {
  int32_t tv_sec;
  int32_t tv_nsec;
};
DEFINE_TIME_FUNCTIONS(32, "gettimeofday", "clock_gettime", "time", "select", "nanosleep",
                      "clock_nanosleep", timeval32, timespec32, int32_t)
// ... and glibc's 64-bit-time variants, which programs built with
// _TIME_BITS=64 call, take the 64-bit records (this file is built so too).
static_assert(sizeof(time_t) == 8, "the simulator must be built with 64-bit time");
DEFINE_TIME_FUNCTIONS(64, "__gettimeofday64", "__clock_gettime64", "__time64", "__select64",
                      "__nanosleep64", "__clock_nanosleep_time64", timeval, timespec, time_t)
#endif

// sleep and usleep reach the kernel inside the C library, past the entry points
// above, so they are answered here as well.
extern "C" unsigned devsim_sleep(unsigned seconds) DEVSIM_SYMBOL("sleep");
extern "C" unsigned devsim_sleep(unsigned seconds) {
  static unsigned (*real)(unsigned);
  if (!virtual_clock_active()) return real_symbol(&real, "sleep")(seconds);
  devsim_note_call("sleep");
  advance_ns(static_cast<long long>(seconds) * kNanosPerSecond);
  return 0;
}

extern "C" int devsim_usleep(useconds_t micros) DEVSIM_SYMBOL("usleep");
extern "C" int devsim_usleep(useconds_t micros) {
  static int (*real)(useconds_t);
  if (!virtual_clock_active()) return real_symbol(&real, "usleep")(micros);
  devsim_note_call("usleep");
  advance_ns(static_cast<long long>(micros) * 1000);
  return 0;
}
