// The time entry points of the C library for both ABIs of a 32-bit target
// (gettimeofday, clock_gettime, time, select, nanosleep, clock_nanosleep,
// settimeofday, clock_settime, sleep, usleep, stime and the clock calls made
// through syscall()), answered from the virtual clock (vclock.h); and their
// refusal, without a configuration, to set the host's clock.

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "adjtimex.h"
#include "devsim.h"
#include "vclock.h"

namespace {

bool answering() { return vclock_answering(); }
bool is_wall_clock(clockid_t id) { return vclock_is_wall_clock(id); }
bool is_interval_clock(clockid_t id) { return vclock_simulates_clock(id) && !is_wall_clock(id); }
long long program_clock_ns(clockid_t id) { return vclock_program_clock_ns(id); }
long long shown_host_ns(long long host_ns) { return vclock_shown_host_ns(host_ns); }
void sleep_virtual(long long ns) { vclock_sleep(ns); }

long long sleep_length(long long sec, long long frac_ns) {
  if (sec < 0 || frac_ns < 0) return 0;
  return sec * nanos_per_second + frac_ns;
}

// Entry points of the system clock's setters report "not ours" by returning
// false when the simulator is off; then the C library's own function runs.
bool simulating() { return devsim_config_path() != nullptr; }

int answer_set_system(long long sec, long long nsec, const char *caller) {
  if (sec < 0 || nsec < 0 || nsec >= nanos_per_second) {
    errno = EINVAL;
    return -1;
  }
  vclock_program_set_system(sec * nanos_per_second + nsec, caller);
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

template <typename F>
F real_symbol(F *slot, const char *name) {
  if (!*slot) *slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return *slot;
}

}  // namespace

// ---- the time functions of the C library ------------------------------------------

// Each function once for any ABI: TV, TS and TT are that ABI's timeval,
// timespec and time_t; the fields are converted through long long. `real`
// is the slot of the C library's own function of that ABI.
namespace {

template <typename TV>
int gettimeofday_entry(TV *tv, void *tz, const char *symbol, int (**real)(TV *, void *)) {
  long long ns;
  if (answering()) {
    devsim_note_call(symbol);
    ns = program_clock_ns(CLOCK_REALTIME);
    if (tz) memset(tz, 0, 2 * sizeof(int));
  } else {
    int result = real_symbol(real, symbol)(tv, tz);
    if (result != 0 || !tv) return result;
    ns = shown_host_ns(tv->tv_sec * nanos_per_second + tv->tv_usec * 1000LL);
  }
  if (tv) {
    tv->tv_sec = static_cast<decltype(tv->tv_sec)>(floor_div(ns, nanos_per_second));
    tv->tv_usec = static_cast<decltype(tv->tv_usec)>(floor_mod(ns, nanos_per_second) / 1000);
  }
  return 0;
}

template <typename TS>
int clock_gettime_entry(clockid_t id, TS *ts, const char *symbol, int (**real)(clockid_t, TS *)) {
  long long ns;
  if (answering() && (is_wall_clock(id) || is_interval_clock(id))) {
    devsim_note_call(symbol);
    ns = program_clock_ns(id);
  } else {
    int result = real_symbol(real, symbol)(id, ts);
    if (result != 0 || !is_wall_clock(id)) return result;
    ns = shown_host_ns(ts->tv_sec * nanos_per_second + ts->tv_nsec);
  }
  ts->tv_sec = static_cast<decltype(ts->tv_sec)>(floor_div(ns, nanos_per_second));
  ts->tv_nsec = static_cast<decltype(ts->tv_nsec)>(floor_mod(ns, nanos_per_second));
  return 0;
}

template <typename TT>
TT time_entry(TT *out, const char *symbol, TT (**real)(TT *)) {
  long long ns;
  if (answering()) {
    devsim_note_call(symbol);
    ns = program_clock_ns(CLOCK_REALTIME);
  } else {
    ns = shown_host_ns(real_symbol(real, symbol)(nullptr) * nanos_per_second);
  }
  TT now = static_cast<TT>(floor_div(ns, nanos_per_second));
  if (out) *out = now;
  return now;
}

template <typename TV>
int select_entry(int n, fd_set *r, fd_set *w, fd_set *e, TV *timeout, const char *symbol,
                 int (**real)(int, fd_set *, fd_set *, fd_set *, TV *)) {
  // Only the pure sleep (no descriptors) is virtual.
  if (!answering() || n != 0 || !timeout) return real_symbol(real, symbol)(n, r, w, e, timeout);
  devsim_note_call(symbol);
  sleep_virtual(sleep_length(timeout->tv_sec, static_cast<long long>(timeout->tv_usec) * 1000));
  timeout->tv_sec = 0;
  timeout->tv_usec = 0;
  return 0;
}

template <typename TS>
int nanosleep_entry(const TS *req, TS *rem, const char *symbol, int (**real)(const TS *, TS *)) {
  if (!answering() || !req) return real_symbol(real, symbol)(req, rem);
  devsim_note_call(symbol);
  sleep_virtual(sleep_length(req->tv_sec, req->tv_nsec));
  if (rem) rem->tv_sec = 0, rem->tv_nsec = 0;
  return 0;
}

template <typename TS>
int clock_nanosleep_entry(clockid_t id, int flags, const TS *req, TS *rem, const char *symbol,
                          int (**real)(clockid_t, int, const TS *, TS *)) {
  if (!answering() || !req || !(is_wall_clock(id) || is_interval_clock(id)))
    return real_symbol(real, symbol)(id, flags, req, rem);
  devsim_note_call(symbol);
  long long length = sleep_length(req->tv_sec, req->tv_nsec);
  if (flags & TIMER_ABSTIME)
    length = req->tv_sec * nanos_per_second + req->tv_nsec - program_clock_ns(id);
  sleep_virtual(length);
  if (rem && !(flags & TIMER_ABSTIME)) rem->tv_sec = 0, rem->tv_nsec = 0;
  return 0;
}

template <typename TV>
int settimeofday_entry(const TV *tv, const void *tz, const char *symbol) {
  if (!simulating()) return devsim_refuse_clock_setting(symbol);
  devsim_note_call(symbol);
  // As the C library: both at once is refused.
  if (tv && tz) {
    errno = EINVAL;
    return -1;
  }
  return answer_settimeofday(tv != nullptr, tv ? tv->tv_sec : 0, tv ? tv->tv_usec : 0, tz, symbol);
}

template <typename TS>
int clock_settime_entry(clockid_t id, const TS *ts, const char *symbol) {
  if (!simulating()) return devsim_refuse_clock_setting(symbol);
  devsim_note_call(symbol);
  // Only the wall clock can be set, as with the kernel.
  if (id != CLOCK_REALTIME || !ts) {
    errno = ts ? EINVAL : EFAULT;
    return -1;
  }
  return answer_set_system(ts->tv_sec, ts->tv_nsec, symbol);
}

}  // namespace

// The entry points of one ABI under their symbol names. The C library's
// readers of the clock are looked up in a constructor: a lookup on the first
// call would land inside the first timed window of a measurement.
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
    return gettimeofday_entry(tv, tz, NAME_GTOD, &real_gettimeofday##SUFFIX);                      \
  }                                                                                                \
  extern "C" int devsim_clock_gettime##SUFFIX(clockid_t id, TS *ts) DEVSIM_SYMBOL(NAME_CGT);       \
  extern "C" int devsim_clock_gettime##SUFFIX(clockid_t id, TS *ts) {                              \
    return clock_gettime_entry(id, ts, NAME_CGT, &real_clock_gettime##SUFFIX);                     \
  }                                                                                                \
  extern "C" TT devsim_time##SUFFIX(TT *out) DEVSIM_SYMBOL(NAME_TIME);                             \
  extern "C" TT devsim_time##SUFFIX(TT *out) {                                                     \
    return time_entry(out, NAME_TIME, &real_time##SUFFIX);                                         \
  }                                                                                                \
  extern "C" int devsim_select##SUFFIX(int n, fd_set *r, fd_set *w, fd_set *e, TV *timeout)        \
      DEVSIM_SYMBOL(NAME_SELECT);                                                                  \
  extern "C" int devsim_select##SUFFIX(int n, fd_set *r, fd_set *w, fd_set *e, TV *timeout) {      \
    static int (*real)(int, fd_set *, fd_set *, fd_set *, TV *);                                   \
    return select_entry(n, r, w, e, timeout, NAME_SELECT, &real);                                  \
  }                                                                                                \
  extern "C" int devsim_nanosleep##SUFFIX(const TS *req, TS *rem) DEVSIM_SYMBOL(NAME_NANOSLEEP);   \
  extern "C" int devsim_nanosleep##SUFFIX(const TS *req, TS *rem) {                                \
    static int (*real)(const TS *, TS *);                                                          \
    return nanosleep_entry(req, rem, NAME_NANOSLEEP, &real);                                       \
  }                                                                                                \
  extern "C" int devsim_clock_nanosleep##SUFFIX(clockid_t id, int flags, const TS *req, TS *rem)   \
      DEVSIM_SYMBOL(NAME_CNS);                                                                     \
  extern "C" int devsim_clock_nanosleep##SUFFIX(clockid_t id, int flags, const TS *req, TS *rem) { \
    static int (*real)(clockid_t, int, const TS *, TS *);                                          \
    return clock_nanosleep_entry(id, flags, req, rem, NAME_CNS, &real);                            \
  }                                                                                                \
  extern "C" int devsim_settimeofday##SUFFIX(const TV *tv, const void *tz)                         \
      DEVSIM_SYMBOL(NAME_STOD);                                                                    \
  extern "C" int devsim_settimeofday##SUFFIX(const TV *tv, const void *tz) {                       \
    return settimeofday_entry(tv, tz, NAME_STOD);                                                  \
  }                                                                                                \
  extern "C" int devsim_clock_settime##SUFFIX(clockid_t id, const TS *ts) DEVSIM_SYMBOL(NAME_CST); \
  extern "C" int devsim_clock_settime##SUFFIX(clockid_t id, const TS *ts) {                        \
    return clock_settime_entry(id, ts, NAME_CST);                                                  \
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
  sleep_virtual(static_cast<long long>(seconds) * nanos_per_second);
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
  if (!simulating()) return devsim_refuse_clock_setting("stime");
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
      if (!simulating()) return devsim_refuse_clock_setting("syscall(settimeofday)");
      devsim_note_call("syscall(settimeofday)");
      const old_time *tv = word_pointer<old_time>(a[0]);
      return answer_settimeofday(tv != nullptr, tv ? tv->sec : 0, tv ? tv->frac : 0,
                                 word_pointer<void>(a[1]), "syscall(settimeofday)");
    }
    case SYS_clock_settime: {
      if (!simulating()) return devsim_refuse_clock_setting("syscall(clock_settime)");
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
      if (!simulating()) return devsim_refuse_clock_setting("syscall(clock_settime64)");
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
