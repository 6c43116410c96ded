// The virtual clock: true time shared by the processes of one configuration,
// the system clock as an offset from it, and the time functions of the C
// library (both ABIs of a 32-bit target) answered from them.
//
// "<config>.state" holds, after a short text summary for people and tests
// ("now NS", "system-offset NS", "boot NS", "rtc PATH S FRAC_NS TRUE_NS RATE"),
// the shared record at offset kSummaryBytes, mapped by every process. Reads
// are plain loads, the true time moves by atomic additions and an RTC's
// record is rewritten under a sequence count, so no change takes a system
// call and no process stopped at a system call (by a debugger, a tracer, a
// stop signal) can hold up another. Only a process's start, which may create
// the record or add an RTC to it, takes an flock of the file. A process that
// cannot map the file keeps the record to itself. The summary is rewritten
// when a process exits.
#include "vclock.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "adjtimex.h"
#include "devsim.h"
#include "timekeeping.h"

namespace {

constexpr int kMaxRtcs = 16;
constexpr long long kSummaryBytes = 4096;  // a page, so the record can be mapped on its own
constexpr char kMagic[16] = "devsim clock 3";
// Monotonic clocks read this much at a simulated boot, as a kernel's do by
// the time the first program runs.
constexpr long long kMonotonicAtBoot = 1000 * kNanosPerSecond;
// A program that reads the clock this many times in a row with nothing else
// moving time (no RTC read, no sleep) is busy-waiting on it (hwclock does,
// for the moment to set an RTC); from then on each read takes one step.
constexpr int kFreeClockReads = 64;

// One RTC's record; the fields are read and written as whole words, `seq` is
// odd while a writer changes them (readers then try again).
struct shared_rtc {
  unsigned seq;
  unsigned used;
  char path[512];
  long long clock_s;
  long long clock_frac_ns;
  long long true_ns;
  long long rate_bits;  // the double, bit for bit
  long long draws;      // reads that drew a latency from the noise sequence
};

struct shared_state {
  char magic[16];
  long long true_ns;       // virtual mode: true time now
  long long boot_true_ns;  // true time of the last simulated boot
  long long boots;
  unsigned kernel_seq;  // odd while a process changes `kernel`
  unsigned kernel_pad;
  kernel_clock kernel;  // the system clock and the interval clocks
  shared_rtc rtcs[kMaxRtcs];
};

shared_state g_local;  // until the file is mapped, or instead of it
shared_state *g_state = &g_local;

bool g_virtual = true;
long long g_shift_s = 0;                                // real mode: added to the host's clock
long long g_start_ns = 1700000000LL * kNanosPerSecond;  // virtual mode: true time is at least this
long long g_step_ns = 1000;                             // true time per RTC read
long long g_first_true_ns = 0;
long long g_oscillator_nppm = 0;  // system_rate=
int g_ntp_configured = -1;        // ntp=: -1 not given, 0 off, 1 on
bool g_answering = false;
int g_idle_reads = 0;

template <typename T>
T load(const T *p) {
  return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <typename T>
void store(T *p, T v) {
  __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

// ---- the host's clock -------------------------------------------------------

using clock_gettime_fn = int (*)(clockid_t, timespec *);
clock_gettime_fn g_host_clock_gettime = nullptr;

// On 32-bit targets the 64-bit-time variant, which fills the records
// declared here; elsewhere (or in a C library without it) the plain one.
void *host_symbol(const char *time64_name, const char *name) {
#if __SIZEOF_LONG__ == 4
  if (void *symbol = dlsym(RTLD_NEXT, time64_name)) return symbol;
#else
  (void)time64_name;
#endif
  return dlsym(RTLD_NEXT, name);
}

void resolve_host_clock() {
  if (!g_host_clock_gettime)
    g_host_clock_gettime =
        reinterpret_cast<clock_gettime_fn>(host_symbol("__clock_gettime64", "clock_gettime"));
}

long long host_clock_ns(clockid_t id) {
  resolve_host_clock();
  timespec ts = {};
  g_host_clock_gettime(id, &ts);
  return static_cast<long long>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

void host_sleep_ns(long long ns) {
  static int (*real)(clockid_t, int, const timespec *, timespec *);
  if (!real)
    real = reinterpret_cast<decltype(real)>(
        host_symbol("__clock_nanosleep_time64", "clock_nanosleep"));
  timespec ts = {static_cast<time_t>(ns / kNanosPerSecond),
                 static_cast<long>(ns % kNanosPerSecond)};
  while (real(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

// ---- the kernel's clock record ------------------------------------------------

long long true_now() {
  return g_virtual ? load(&g_state->true_ns)
                   : host_clock_ns(CLOCK_REALTIME) + g_shift_s * kNanosPerSecond;
}

constexpr int kKernelWords = sizeof(kernel_clock) / sizeof(long long);
static_assert(sizeof(kernel_clock) % sizeof(long long) == 0, "the record is whole words");

long long *kernel_words() { return reinterpret_cast<long long *>(&g_state->kernel); }

// The record and true time as of one moment: a reader retries while a
// writer's count is odd or has moved, as with an RTC's record.
long long snapshot_kernel(kernel_clock *out) {
  long long *words = reinterpret_cast<long long *>(out);
  for (;;) {
    unsigned before = load(&g_state->kernel_seq);
    if (before & 1) continue;
    long long now = true_now();
    for (int i = 0; i < kKernelWords; ++i)
      words[i] = __atomic_load_n(&kernel_words()[i], __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&g_state->kernel_seq, __ATOMIC_RELAXED) == before) return now;
  }
}

// A change of the record: the writer takes the count from even to odd,
// works on a copy anchored at true time now, and stores it whole.
long long begin_kernel_change(kernel_clock *out) {
  unsigned seq = load(&g_state->kernel_seq);
  while ((seq & 1) || !__atomic_compare_exchange_n(&g_state->kernel_seq, &seq, seq + 1, false,
                                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    seq = load(&g_state->kernel_seq);
  long long *words = reinterpret_cast<long long *>(out);
  for (int i = 0; i < kKernelWords; ++i)
    words[i] = __atomic_load_n(&kernel_words()[i], __ATOMIC_RELAXED);
  long long now = true_now();
  kernel_anchor(out, now);
  return now;
}

void commit_kernel_change(const kernel_clock *record) {
  const long long *words = reinterpret_cast<const long long *>(record);
  for (int i = 0; i < kKernelWords; ++i)
    __atomic_store_n(&kernel_words()[i], words[i], __ATOMIC_RELAXED);
  __atomic_fetch_add(&g_state->kernel_seq, 1, __ATOMIC_RELEASE);
}

// The configuration's oscillator and NTP client, applied from the first
// process that sees them changed (a changed line takes effect from then on).
void apply_configured_kernel() {
  kernel_clock k;
  snapshot_kernel(&k);
  bool ntp_changed = g_ntp_configured >= 0 && k.ntp_configured != g_ntp_configured;
  if (k.oscillator_nppm == g_oscillator_nppm && !ntp_changed) return;
  begin_kernel_change(&k);
  k.oscillator_nppm = g_oscillator_nppm;
  if (ntp_changed) {
    k.ntp_configured = g_ntp_configured;
    kernel_apply_ntp_client(&k, g_ntp_configured == 1);
  }
  commit_kernel_change(&k);
}

// ---- the shared state file ----------------------------------------------------

bool state_path(char *buf, size_t size) {
  const char *config = devsim_config_path();
  return config && snprintf(buf, size, "%s.state", config) < static_cast<int>(size);
}

// The state file, open and locked for one change of the record; -1 when it
// cannot be opened (the change is then made without the lock).
int lock_state() {
  char path[4096];
  if (!state_path(path, sizeof path)) return -1;
  int fd = devsim_resolve_real()->open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return fd;
}

// Unlocked explicitly: the mapping made through the same descriptor keeps
// its open file, and with it an flock, alive after the close.
void unlock_state(int fd) {
  if (fd < 0) return;
  flock(fd, LOCK_UN);
  devsim_resolve_real()->close(fd);
}

double rate_of(const shared_rtc *r) {
  long long bits = load(&r->rate_bits);
  double rate;
  memcpy(&rate, &bits, sizeof rate);
  return rate;
}

// The text at the head of the file, rewritten whole.
void write_summary(int fd) {
  if (fd < 0 || g_state == &g_local) return;
  char text[kSummaryBytes] = {};
  size_t used = 0;
  auto add = [&](const char *format, auto... args) {
    if (used >= sizeof text) return;
    int n = snprintf(text + used, sizeof text - used, format, args...);
    if (n > 0) used += static_cast<size_t>(n);
    if (used > sizeof text) used = sizeof text;
  };
  if (g_virtual) add("now %lld\n", load(&g_state->true_ns));
  kernel_clock k;
  long long now = snapshot_kernel(&k);
  add("system-offset %lld\n", kernel_wall_ns(&k, now) - now);
  add("boot %lld\n", load(&g_state->boot_true_ns));
  for (int i = 0; i < kMaxRtcs; ++i) {
    vclock_rtc_record r;
    if (!load(&g_state->rtcs[i].used)) continue;
    vclock_read_rtc(i, &r);
    add("rtc %s %lld %lld %lld %.17g\n", g_state->rtcs[i].path, r.clock_s, r.clock_frac_ns,
        r.true_ns, r.rate);
  }
  // Whole lines only: a summary cut short loses its last line, never half of it.
  if (used >= sizeof text) {
    used = sizeof text - 1;
    while (used > 0 && text[used - 1] != '\n') --used;
  }
  memset(text + used, '\n', sizeof text - used);
  if (pwrite(fd, text, sizeof text, 0) != static_cast<ssize_t>(sizeof text)) {
    // The summary is for reading only; the record below it is what counts.
  }
}

void start_record(long long first_true_ns) {
  memset(g_state, 0, sizeof *g_state);
  g_state->true_ns = first_true_ns;
  g_state->boot_true_ns = first_true_ns;
  g_state->kernel.oscillator_nppm = g_oscillator_nppm;
  g_state->kernel.ntp_configured = g_ntp_configured;
  g_state->kernel.ntp_client = g_ntp_configured == 1 ? 1 : 0;
  kernel_boot(&g_state->kernel, first_true_ns, first_true_ns, kMonotonicAtBoot);
  memcpy(g_state->magic, kMagic, sizeof kMagic);
}

// True time never falls below the configured start: a later run's higher
// start moves it forward (as a test's rewritten configuration expects).
void apply_start() {
  if (!g_virtual) return;
  long long now = load(&g_state->true_ns);
  while (now < g_start_ns &&
         !__atomic_compare_exchange_n(&g_state->true_ns, &now, g_start_ns, false, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
  }
}

// A process that may not write the state (another user's, a read-only
// folder) goes on from a copy of it: it sees the world as it was when it
// started, and what it changes stays its own.
void copy_state() {
  char path[4096];
  if (!state_path(path, sizeof path)) return;
  int fd = devsim_resolve_real()->open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  shared_state copy;
  if (pread(fd, &copy, sizeof copy, kSummaryBytes) == static_cast<ssize_t>(sizeof copy) &&
      memcmp(copy.magic, kMagic, sizeof kMagic) == 0)
    g_local = copy;
  devsim_resolve_real()->close(fd);
}

void map_state() {
  int fd = lock_state();
  if (fd >= 0) {
    struct stat st;
    long long size = kSummaryBytes + static_cast<long long>(sizeof(shared_state));
    bool sized = fstat(fd, &st) == 0 && (st.st_size >= size || ftruncate(fd, size) == 0);
    void *p =
        sized ? devsim_resolve_real()->mmap(nullptr, sizeof(shared_state), PROT_READ | PROT_WRITE,
                                            MAP_SHARED, fd, kSummaryBytes)
              : MAP_FAILED;
    if (p != MAP_FAILED) g_state = static_cast<shared_state *>(p);
  } else {
    copy_state();
  }
  if (memcmp(g_state->magic, kMagic, sizeof kMagic) != 0) start_record(g_first_true_ns);
  apply_start();
  write_summary(fd);
  unlock_state(fd);
}

// ---- configuration ------------------------------------------------------------

void configure_clock_word(char *w) {
  char *value = strchr(w, '=');
  long long ns;
  if (!value) {
    if (strcmp(w, "virtual") == 0)
      g_virtual = true;
    else if (strcmp(w, "real") == 0)
      g_virtual = false;
    else
      devsim_config_error("clock: unknown word \"%s\" (virtual, real, start=, step=, shift=)", w);
    return;
  }
  *value++ = '\0';
  if (strcmp(w, "start") == 0) {
    if (!parse_seconds_ns(value, &ns) || ns < 0)
      devsim_config_error("clock: start=%s is not a time in seconds from 1970 to 2262", value);
    g_start_ns = ns;
  } else if (strcmp(w, "step") == 0) {
    if (!parse_seconds_ns(value, &ns) || ns < 0 || ns > kNanosPerSecond)
      devsim_config_error("clock: step=%s is not a length from 0 to 1 second", value);
    g_step_ns = ns;
  } else if (strcmp(w, "shift") == 0) {
    if (!parse_seconds_ns(value, &ns) || ns % kNanosPerSecond != 0)
      devsim_config_error("clock: shift=%s is not a whole number of seconds", value);
    g_shift_s = ns / kNanosPerSecond;
  } else if (strcmp(w, "system_rate") == 0) {
    if (!parse_seconds_ns(value, &ns) || ns < -10000 * kNanosPerSecond ||
        ns > 10000 * kNanosPerSecond)
      devsim_config_error("clock: system_rate=%s is not an error in ppm from -10000 to 10000",
                          value);
    g_oscillator_nppm = ns;
  } else if (strcmp(w, "ntp") == 0) {
    if (strcmp(value, "on") != 0 && strcmp(value, "off") != 0)
      devsim_config_error("clock: ntp=%s is neither on nor off", value);
    g_ntp_configured = strcmp(value, "on") == 0 ? 1 : 0;
  } else {
    devsim_config_error("clock: unknown key \"%s\" (start, step, shift, system_rate, ntp)", w);
  }
}

// ---- reading and moving the clocks ----------------------------------------------

bool answering() { return g_answering && g_virtual; }

// A read of the virtual clock by the program: free, until it is a busy-wait.
void count_clock_read() {
  if (++g_idle_reads <= kFreeClockReads) return;
  __atomic_fetch_add(&g_state->true_ns, g_step_ns > 0 ? g_step_ns : 1000, __ATOMIC_ACQ_REL);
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
      return kernel_wall_ns(k, now) + k->tai * kNanosPerSecond;
    default:
      return is_wall_clock(id) ? kernel_wall_ns(k, now) : kernel_mono_ns(k, now);
  }
}

// What the program reads from a virtual clock (a wall or interval clock).
long long program_clock_ns(clockid_t id) {
  count_clock_read();
  kernel_clock k;
  long long now = snapshot_kernel(&k);
  return clock_at(&k, now, id);
}

// The host's wall clock as this simulation shows it (real mode, or before
// the constructor): shifted, and as the simulated kernel keeps it.
long long shown_host_ns(long long host_ns) {
  kernel_clock k;
  snapshot_kernel(&k);
  return kernel_wall_ns(&k, host_ns + g_shift_s * kNanosPerSecond);
}

void pass_true(long long ns) {
  if (ns <= 0) return;
  g_idle_reads = 0;
  __atomic_fetch_add(&g_state->true_ns, ns, __ATOMIC_ACQ_REL);
}

// A program's sleep: its length is counted on CLOCK_MONOTONIC, as the
// kernel's timers count it.
void sleep_virtual(long long ns) {
  if (ns <= 0) return;
  kernel_clock k;
  long long now = snapshot_kernel(&k);
  pass_true(kernel_true_for_mono_ns(&k, now, ns));
}

long long sleep_length(long long sec, long long frac_ns) {
  if (sec < 0 || frac_ns < 0) return 0;
  return sec * kNanosPerSecond + frac_ns;
}

// Entry points of the system clock's setters report "not ours" by returning
// false when the simulator is off; then the C library's own function runs.
bool simulating() { return devsim_config_path() != nullptr; }

int answer_set_system(long long sec, long long nsec, const char *caller) {
  if (sec < 0 || nsec < 0 || nsec >= kNanosPerSecond) {
    errno = EINVAL;
    return -1;
  }
  vclock_set_system(sec * kNanosPerSecond + nsec, caller);
  return 0;
}

// settimeofday: a time zone alone is taken and kept from the host (the
// kernel would also lock its RTC mode with the first one), a time sets the
// system clock.
int answer_settimeofday(bool has_time, long long sec, long long usec, const void *tz,
                        const char *caller) {
  if (has_time && (usec < 0 || usec >= 1000000)) {
    errno = EINVAL;
    return -1;
  }
  if (tz) devsim_log("timezone set by %s (the host's is kept)", caller);
  return has_time ? answer_set_system(sec, usec * 1000, caller) : 0;
}

// Without a configuration nothing is simulated, but a preloaded simulator
// still never lets a program set the host's clock: it is loaded only to
// simulate, and a run without DEVSIM_CONFIG is a mistake of whoever started it.
}  // namespace

int vclock_refuse_unsimulated(const char *caller) {
  fprintf(stderr, "devsim: DEVSIM_CONFIG is not set: %s refused, the host's clock is left alone\n",
          caller);
  errno = EPERM;
  return -1;
}

namespace {

template <typename F>
F real_symbol(F *slot, const char *name) {
  if (!*slot) *slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return *slot;
}

__attribute__((destructor)) void vclock_finish() {
  if (!devsim_config_path() || g_state == &g_local) return;
  char path[4096];
  if (!state_path(path, sizeof path)) return;
  int fd = devsim_resolve_real()->open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  write_summary(fd);
  devsim_resolve_real()->close(fd);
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
  if (!g_virtual && g_oscillator_nppm != 0)
    devsim_config_error("clock: system_rate= needs the virtual clock");
  return true;
}

void vclock_prepare() {
  resolve_host_clock();
  g_first_true_ns =
      g_virtual ? g_start_ns : host_clock_ns(CLOCK_REALTIME) + g_shift_s * kNanosPerSecond;
  if (g_state == &g_local) start_record(g_first_true_ns);
  map_state();
  apply_configured_kernel();
  // The real clock functions are looked up here: a lookup on the first call
  // would land inside the first timed window of a measurement.
  devsim_resolve_real();
}

void vclock_start_answering() { g_answering = devsim_config_path() != nullptr; }

bool vclock_is_virtual() { return g_virtual; }

long long vclock_true_ns() { return true_now(); }

long long vclock_system_ns() { return vclock_clock_ns(CLOCK_REALTIME); }

long long vclock_clock_ns(clockid_t id) {
  kernel_clock k;
  long long now = snapshot_kernel(&k);
  return clock_at(&k, now, id);
}

long long vclock_kernel_snapshot(kernel_clock *k) { return snapshot_kernel(k); }
long long vclock_kernel_begin(kernel_clock *k) { return begin_kernel_change(k); }
void vclock_kernel_commit(const kernel_clock *k) { commit_kernel_change(k); }

long long vclock_first_true_ns() { return g_first_true_ns; }

void vclock_pass(long long ns, bool real_sleep) {
  if (ns <= 0) return;
  if (g_virtual)
    pass_true(ns);
  else if (real_sleep)
    host_sleep_ns(ns);
}

void vclock_poll_step() {
  g_idle_reads = 0;
  if (g_virtual && g_step_ns > 0)
    __atomic_fetch_add(&g_state->true_ns, g_step_ns, __ATOMIC_ACQ_REL);
}

void vclock_boot(long long system_ns) {
  kernel_clock k;
  long long now = begin_kernel_change(&k);
  kernel_boot(&k, now, system_ns, kMonotonicAtBoot);
  commit_kernel_change(&k);
  store(&g_state->boot_true_ns, now);
  store(&g_state->boots, load(&g_state->boots) + 1);
  char sys[40], when[40];
  devsim_log("boot %lld system=%s at true time %s", load(&g_state->boots),
             format_ns(system_ns, sys, sizeof sys), format_ns(now, when, sizeof when));
}

void vclock_set_system(long long system_ns, const char *caller) {
  kernel_clock k;
  long long now = begin_kernel_change(&k);
  kernel_set_wall(&k, now, system_ns);
  commit_kernel_change(&k);
  char sys[40], when[40];
  devsim_log("systime set to %s at true time %s by %s", format_ns(system_ns, sys, sizeof sys),
             format_ns(now, when, sizeof when), caller);
}

long long vclock_step_system(long long delta_ns, const char *caller) {
  kernel_clock k;
  long long now = begin_kernel_change(&k);
  k.wall_minus_mono_ns += delta_ns;
  commit_kernel_change(&k);
  long long system_ns = kernel_wall_ns(&k, now);
  char by[40], sys[40], when[40];
  devsim_log("systime stepped by %s to %s at true time %s by %s",
             format_delta_ns(delta_ns, by, sizeof by), format_ns(system_ns, sys, sizeof sys),
             format_ns(now, when, sizeof when), caller);
  return system_ns;
}

void vclock_slew_system(long long nppm, long long for_ns) {
  kernel_clock k;
  long long now = begin_kernel_change(&k);
  k.slew_nppm = nppm;
  k.slew_until_true_ns = for_ns > 0 ? now + for_ns : 0;
  commit_kernel_change(&k);
}

void vclock_suspend(long long ns) {
  if (ns <= 0) return;
  if (!g_virtual) {
    host_sleep_ns(ns);
    return;
  }
  // The interval clocks stand still while true time passes; the wall clock
  // and the boot time are brought forward by the time asleep, as the kernel
  // does on resume.
  kernel_clock k;
  long long now = begin_kernel_change(&k);
  g_idle_reads = 0;
  __atomic_fetch_add(&g_state->true_ns, ns, __ATOMIC_ACQ_REL);
  k.anchor_true_ns = now + ns;
  k.wall_minus_mono_ns += ns;
  k.sleep_ns += ns;
  if (k.slew_until_true_ns > 0) k.slew_until_true_ns += ns;
  commit_kernel_change(&k);
}

void vclock_set_ntp_client(bool on) {
  kernel_clock k;
  begin_kernel_change(&k);
  kernel_apply_ntp_client(&k, on);
  commit_kernel_change(&k);
}

long long vclock_rtc_draw(int index) {
  return __atomic_fetch_add(&g_state->rtcs[index].draws, 1, __ATOMIC_ACQ_REL);
}

int vclock_find_rtc(const char *path) {
  for (int i = 0; i < kMaxRtcs; ++i)
    if (load(&g_state->rtcs[i].used) && strcmp(g_state->rtcs[i].path, path) == 0) return i;
  return -1;
}

namespace {

// Writers take the count from even to odd (one at a time), readers retry
// while it is odd or has moved.
void put_record(shared_rtc *r, const vclock_rtc_record *record) {
  unsigned seq = load(&r->seq);
  while ((seq & 1) || !__atomic_compare_exchange_n(&r->seq, &seq, seq + 1, false, __ATOMIC_ACQ_REL,
                                                   __ATOMIC_ACQUIRE))
    seq = load(&r->seq);
  long long bits;
  memcpy(&bits, &record->rate, sizeof bits);
  __atomic_store_n(&r->clock_s, record->clock_s, __ATOMIC_RELAXED);
  __atomic_store_n(&r->clock_frac_ns, record->clock_frac_ns, __ATOMIC_RELAXED);
  __atomic_store_n(&r->true_ns, record->true_ns, __ATOMIC_RELAXED);
  __atomic_store_n(&r->rate_bits, bits, __ATOMIC_RELAXED);
  __atomic_fetch_add(&r->seq, 1, __ATOMIC_RELEASE);
}

}  // namespace

int vclock_attach_rtc(const char *path, const vclock_rtc_record *initial,
                      vclock_rtc_record *current) {
  int fd = lock_state();
  int index = vclock_find_rtc(path);
  if (index < 0) {
    for (int i = 0; i < kMaxRtcs && index < 0; ++i) {
      if (load(&g_state->rtcs[i].used)) continue;
      shared_rtc *r = &g_state->rtcs[i];
      snprintf(r->path, sizeof r->path, "%s", path);
      put_record(r, initial);
      store(&r->used, 1u);
      index = i;
    }
    if (index >= 0) write_summary(fd);
  }
  if (index >= 0) vclock_read_rtc(index, current);
  unlock_state(fd);
  return index;
}

void vclock_read_rtc(int index, vclock_rtc_record *out) {
  const shared_rtc *r = &g_state->rtcs[index];
  for (;;) {
    unsigned before = load(&r->seq);
    if (before & 1) continue;
    out->clock_s = __atomic_load_n(&r->clock_s, __ATOMIC_RELAXED);
    out->clock_frac_ns = __atomic_load_n(&r->clock_frac_ns, __ATOMIC_RELAXED);
    out->true_ns = __atomic_load_n(&r->true_ns, __ATOMIC_RELAXED);
    out->rate = rate_of(r);
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&r->seq, __ATOMIC_RELAXED) == before) return;
  }
}

void vclock_write_rtc(int index, const vclock_rtc_record *record) {
  put_record(&g_state->rtcs[index], record);
}

// ---- the time functions of the C library ------------------------------------------

// Defined once per ABI with a macro: TV/TS/TT are that ABI's timeval,
// timespec and time_t; the fields are converted through long long.
#define DEFINE_TIME_FUNCTIONS(SUFFIX, NAME_GTOD, NAME_CGT, NAME_TIME, NAME_SELECT, NAME_NANOSLEEP, \
                              NAME_CNS, NAME_STOD, NAME_CST, TV, TS, TT)                           \
  static int (*real_gettimeofday##SUFFIX)(TV *, void *);                                           \
  static int (*real_clock_gettime##SUFFIX)(clockid_t, TS *);                                       \
  static TT (*real_time##SUFFIX)(TT *);                                                            \
  __attribute__((constructor)) static void resolve_time_functions##SUFFIX() {                      \
    real_symbol(&real_gettimeofday##SUFFIX, NAME_GTOD);                                            \
    real_symbol(&real_clock_gettime##SUFFIX, NAME_CGT);                                            \
    real_symbol(&real_time##SUFFIX, NAME_TIME);                                                    \
  }                                                                                                \
  extern "C" int devsim_gettimeofday##SUFFIX(TV *tv, void *tz) DEVSIM_SYMBOL(NAME_GTOD);           \
  extern "C" int devsim_gettimeofday##SUFFIX(TV *tv, void *tz) {                                   \
    long long ns;                                                                                  \
    if (answering()) {                                                                             \
      devsim_note_call(NAME_GTOD);                                                                 \
      ns = program_clock_ns(CLOCK_REALTIME);                                                       \
      if (tz) memset(tz, 0, 2 * sizeof(int));                                                      \
    } else {                                                                                       \
      int result = real_symbol(&real_gettimeofday##SUFFIX, NAME_GTOD)(tv, tz);                     \
      if (result != 0 || !tv) return result;                                                       \
      ns = shown_host_ns(tv->tv_sec * kNanosPerSecond + tv->tv_usec * 1000LL);                     \
    }                                                                                              \
    if (tv) {                                                                                      \
      tv->tv_sec = static_cast<decltype(tv->tv_sec)>(floor_div(ns, kNanosPerSecond));              \
      tv->tv_usec = static_cast<decltype(tv->tv_usec)>(floor_mod(ns, kNanosPerSecond) / 1000);     \
    }                                                                                              \
    return 0;                                                                                      \
  }                                                                                                \
  extern "C" int devsim_clock_gettime##SUFFIX(clockid_t id, TS *ts) DEVSIM_SYMBOL(NAME_CGT);       \
  extern "C" int devsim_clock_gettime##SUFFIX(clockid_t id, TS *ts) {                              \
    long long ns;                                                                                  \
    if (answering() && (is_wall_clock(id) || is_interval_clock(id))) {                             \
      devsim_note_call(NAME_CGT);                                                                  \
      ns = program_clock_ns(id);                                                                   \
    } else {                                                                                       \
      int result = real_symbol(&real_clock_gettime##SUFFIX, NAME_CGT)(id, ts);                     \
      if (result != 0 || !is_wall_clock(id)) return result;                                        \
      ns = shown_host_ns(ts->tv_sec * kNanosPerSecond + ts->tv_nsec);                              \
    }                                                                                              \
    ts->tv_sec = static_cast<decltype(ts->tv_sec)>(floor_div(ns, kNanosPerSecond));                \
    ts->tv_nsec = static_cast<decltype(ts->tv_nsec)>(floor_mod(ns, kNanosPerSecond));              \
    return 0;                                                                                      \
  }                                                                                                \
  extern "C" TT devsim_time##SUFFIX(TT *out) DEVSIM_SYMBOL(NAME_TIME);                             \
  extern "C" TT devsim_time##SUFFIX(TT *out) {                                                     \
    long long ns;                                                                                  \
    if (answering()) {                                                                             \
      devsim_note_call(NAME_TIME);                                                                 \
      ns = program_clock_ns(CLOCK_REALTIME);                                                       \
    } else {                                                                                       \
      ns = shown_host_ns(real_symbol(&real_time##SUFFIX, NAME_TIME)(nullptr) * kNanosPerSecond);   \
    }                                                                                              \
    TT now = static_cast<TT>(floor_div(ns, kNanosPerSecond));                                      \
    if (out) *out = now;                                                                           \
    return now;                                                                                    \
  }                                                                                                \
  extern "C" int devsim_select##SUFFIX(int n, fd_set *r, fd_set *w, fd_set *e, TV *timeout)        \
      DEVSIM_SYMBOL(NAME_SELECT);                                                                  \
  extern "C" int devsim_select##SUFFIX(int n, fd_set *r, fd_set *w, fd_set *e, TV *timeout) {      \
    static int (*real)(int, fd_set *, fd_set *, fd_set *, TV *);                                   \
    /* Only the pure sleep (no descriptors) is virtual. */                                         \
    if (!answering() || n != 0 || !timeout)                                                        \
      return real_symbol(&real, NAME_SELECT)(n, r, w, e, timeout);                                 \
    devsim_note_call(NAME_SELECT);                                                                 \
    sleep_virtual(sleep_length(timeout->tv_sec, static_cast<long long>(timeout->tv_usec) * 1000)); \
    timeout->tv_sec = 0;                                                                           \
    timeout->tv_usec = 0;                                                                          \
    return 0;                                                                                      \
  }                                                                                                \
  extern "C" int devsim_nanosleep##SUFFIX(const TS *req, TS *rem) DEVSIM_SYMBOL(NAME_NANOSLEEP);   \
  extern "C" int devsim_nanosleep##SUFFIX(const TS *req, TS *rem) {                                \
    static int (*real)(const TS *, TS *);                                                          \
    if (!answering() || !req) return real_symbol(&real, NAME_NANOSLEEP)(req, rem);                 \
    devsim_note_call(NAME_NANOSLEEP);                                                              \
    sleep_virtual(sleep_length(req->tv_sec, req->tv_nsec));                                        \
    if (rem) rem->tv_sec = 0, rem->tv_nsec = 0;                                                    \
    return 0;                                                                                      \
  }                                                                                                \
  extern "C" int devsim_clock_nanosleep##SUFFIX(clockid_t id, int flags, const TS *req, TS *rem)   \
      DEVSIM_SYMBOL(NAME_CNS);                                                                     \
  extern "C" int devsim_clock_nanosleep##SUFFIX(clockid_t id, int flags, const TS *req, TS *rem) { \
    static int (*real)(clockid_t, int, const TS *, TS *);                                          \
    if (!answering() || !req || !(is_wall_clock(id) || is_interval_clock(id)))                     \
      return real_symbol(&real, NAME_CNS)(id, flags, req, rem);                                    \
    devsim_note_call(NAME_CNS);                                                                    \
    long long length = sleep_length(req->tv_sec, req->tv_nsec);                                    \
    if (flags & TIMER_ABSTIME)                                                                     \
      length = req->tv_sec * kNanosPerSecond + req->tv_nsec - program_clock_ns(id);                \
    sleep_virtual(length);                                                                         \
    if (rem && !(flags & TIMER_ABSTIME)) rem->tv_sec = 0, rem->tv_nsec = 0;                        \
    return 0;                                                                                      \
  }                                                                                                \
  extern "C" int devsim_settimeofday##SUFFIX(const TV *tv, const void *tz)                         \
      DEVSIM_SYMBOL(NAME_STOD);                                                                    \
  extern "C" int devsim_settimeofday##SUFFIX(const TV *tv, const void *tz) {                       \
    if (!simulating()) return vclock_refuse_unsimulated(NAME_STOD);                                \
    devsim_note_call(NAME_STOD);                                                                   \
    /* As the C library: both at once is refused. */                                               \
    if (tv && tz) {                                                                                \
      errno = EINVAL;                                                                              \
      return -1;                                                                                   \
    }                                                                                              \
    return answer_settimeofday(tv != nullptr, tv ? tv->tv_sec : 0, tv ? tv->tv_usec : 0, tz,       \
                               NAME_STOD);                                                         \
  }                                                                                                \
  extern "C" int devsim_clock_settime##SUFFIX(clockid_t id, const TS *ts) DEVSIM_SYMBOL(NAME_CST); \
  extern "C" int devsim_clock_settime##SUFFIX(clockid_t id, const TS *ts) {                        \
    if (!simulating()) return vclock_refuse_unsimulated(NAME_CST);                                 \
    devsim_note_call(NAME_CST);                                                                    \
    /* Only the wall clock can be set, as with the kernel. */                                      \
    if (id != CLOCK_REALTIME || !ts) {                                                             \
      errno = ts ? EINVAL : EFAULT;                                                                \
      return -1;                                                                                   \
    }                                                                                              \
    return answer_set_system(ts->tv_sec, ts->tv_nsec, NAME_CST);                                   \
  }

#if __SIZEOF_LONG__ == 8
DEFINE_TIME_FUNCTIONS(, "gettimeofday", "clock_gettime", "time", "select", "nanosleep",
                      "clock_nanosleep", "settimeofday", "clock_settime", timeval, timespec, time_t)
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
                      "clock_nanosleep", "settimeofday", "clock_settime", timeval32, timespec32,
                      int32_t)
// ... and glibc's 64-bit-time variants, which programs built with
// _TIME_BITS=64 call, take the 64-bit records (this file is built so too).
static_assert(sizeof(time_t) == 8, "the simulator must be built with 64-bit time");
DEFINE_TIME_FUNCTIONS(64, "__gettimeofday64", "__clock_gettime64", "__time64", "__select64",
                      "__nanosleep64", "__clock_nanosleep_time64", "__settimeofday64",
                      "__clock_settime64", timeval, timespec, time_t)
#endif

// sleep and usleep reach the kernel inside the C library, past the entry points
// above, so they are answered here as well.
extern "C" unsigned devsim_sleep(unsigned seconds) DEVSIM_SYMBOL("sleep");
extern "C" unsigned devsim_sleep(unsigned seconds) {
  static unsigned (*real)(unsigned);
  if (!answering()) return real_symbol(&real, "sleep")(seconds);
  devsim_note_call("sleep");
  sleep_virtual(static_cast<long long>(seconds) * kNanosPerSecond);
  return 0;
}

extern "C" int devsim_usleep(useconds_t micros) DEVSIM_SYMBOL("usleep");
extern "C" int devsim_usleep(useconds_t micros) {
  static int (*real)(useconds_t);
  if (!answering()) return real_symbol(&real, "usleep")(micros);
  devsim_note_call("usleep");
  sleep_virtual(static_cast<long long>(micros) * 1000);
  return 0;
}

// stime: gone from the headers, still exported for old binaries.
// Its time_t is the legacy one: long, 32 bits on a 32-bit target.
extern "C" int devsim_stime(const long *when) DEVSIM_SYMBOL("stime");
extern "C" int devsim_stime(const long *when) {
  if (!simulating()) return vclock_refuse_unsimulated("stime");
  devsim_note_call("stime");
  if (!when) {
    errno = EFAULT;
    return -1;
  }
  return answer_set_system(*when, 0, "stime");
}

// The raw system calls that set a clock, made through syscall() (util-linux
// hwclock sets the time zone so, to keep the C library out of it): answered
// as the functions above, and refused without a configuration. The records are the kernel's: long
// fields for the old time records, 64-bit ones for the time64 calls of 32-bit targets. The rest go
// to the C library with every argument word as it came.
namespace {

// An argument word of syscall() that holds a pointer (a long is a pointer wide
// on every target of this simulator).
template <typename T>
const T *word_pointer(long word) {
  static_assert(sizeof(long) == sizeof(const T *), "a syscall word holds a pointer");
  const T *pointer;
  memcpy(&pointer, &word, sizeof word);
  return pointer;
}

}  // namespace

extern "C" long devsim_syscall(long number, ...) DEVSIM_SYMBOL("syscall");
extern "C" long devsim_syscall(long number, ...) {
  static long (*real)(long, ...);
  va_list list;
  va_start(list, number);
  long a[8];
  for (int i = 0; i < 8; ++i) a[i] = va_arg(list, long);
  va_end(list);
  struct old_time {
    long sec, frac;
  };
  switch (number) {
    case SYS_settimeofday: {
      if (!simulating()) return vclock_refuse_unsimulated("syscall(settimeofday)");
      devsim_note_call("syscall(settimeofday)");
      const old_time *tv = word_pointer<old_time>(a[0]);
      return answer_settimeofday(tv != nullptr, tv ? tv->sec : 0, tv ? tv->frac : 0,
                                 word_pointer<void>(a[1]), "syscall(settimeofday)");
    }
    case SYS_clock_settime: {
      if (!simulating()) return vclock_refuse_unsimulated("syscall(clock_settime)");
      devsim_note_call("syscall(clock_settime)");
      const old_time *ts = word_pointer<old_time>(a[1]);
      if (a[0] != CLOCK_REALTIME || !ts) {
        errno = ts ? EINVAL : EFAULT;
        return -1;
      }
      return answer_set_system(ts->sec, ts->frac, "syscall(clock_settime)");
    }
#ifdef __NR_clock_settime64
    case __NR_clock_settime64: {
      struct time64 {
        long long sec, nsec;
      };
      if (!simulating()) return vclock_refuse_unsimulated("syscall(clock_settime64)");
      devsim_note_call("syscall(clock_settime64)");
      const time64 *ts = word_pointer<time64>(a[1]);
      if (a[0] != CLOCK_REALTIME || !ts) {
        errno = ts ? EINVAL : EFAULT;
        return -1;
      }
      return answer_set_system(ts->sec, ts->nsec, "syscall(clock_settime64)");
    }
#endif
    case SYS_adjtimex: {
      bool answered;
      long result = adjtimex_syscall(number, a[0], 0, "syscall(adjtimex)", &answered);
      if (answered) return result;
      break;
    }
    case SYS_clock_adjtime:
#ifdef __NR_clock_adjtime64
    case __NR_clock_adjtime64:
#endif
    {
      bool answered;
      long result = adjtimex_syscall(number, a[1], a[0], "syscall(clock_adjtime)", &answered);
      if (answered) return result;
      break;
    }
    default:
      break;
  }
  return real_symbol(&real, "syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}
