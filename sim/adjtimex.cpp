// The clock discipline of the simulated kernel: adjtimex, ntp_adjtime,
// clock_adjtime, adjtime and ntp_gettime(x), for both ABIs of a 32-bit
// target, answered from the simulated kernel's record (timekeeping.h) as
// Linux answers them. The host's clock is never slewed: without a
// configuration every setting is refused (a query still reaches the C
// library), and under one nothing reaches the kernel.
//
// Modelled: queries; adjtime's slew (ADJ_OFFSET_SINGLESHOT, 500 ppm until
// used up); ADJ_FREQUENCY (clamped at 500 ppm) and ADJ_TICK; ADJ_STATUS,
// ADJ_NANO, ADJ_MICRO, ADJ_MAXERROR, ADJ_ESTERROR, ADJ_TIMECONST, ADJ_TAI;
// ADJ_SETOFFSET (a step of the wall clock). ADJ_OFFSET does nothing while
// STA_PLL is clear, as in the kernel; the PLL itself is not modelled, so an
// ADJ_OFFSET with STA_PLL set is refused (EOPNOTSUPP, logged).
#include "adjtimex.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>

#include "devsim.h"
#include "vclock.h"

namespace {

// The kernel's read-only status bits: ADJ_STATUS leaves them as they are.
constexpr long long read_only_status = STA_PPSSIGNAL | STA_PPSJITTER | STA_PPSWANDER |
                                       STA_PPSERROR | STA_CLOCKERR | STA_NANO | STA_MODE | STA_CLK;
constexpr long long max_time_constant = 10;
// The kernel's bits of adjtime's modes (linux/timex.h; the C library's header has only
// their sums, ADJ_OFFSET_SINGLESHOT and ADJ_OFFSET_SS_READ).
constexpr unsigned adj_adjtime = 0x8000, adj_offset_readonly = 0x2000;
constexpr long long tick_low_us = 9000, tick_high_us = 11000;  // 900000 / USER_HZ ...

template <typename F>
F real_symbol(F *slot, const char *name) {
  if (!*slot) *slot = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return *slot;
}

bool simulating() { return devsim_config_path() != nullptr; }

int refuse(const char *caller, unsigned modes, int error, const char *reason) {
  devsim_log("adjtimex refused by %s modes=0x%x: %s", caller, modes, reason);
  errno = error;
  return -1;
}

int clock_state(const kernel_clock *k) {
  return (k->status & (STA_UNSYNC | STA_CLOCKERR)) != 0 ? TIME_ERROR : TIME_OK;
}

long long clamp(long long v, long long low, long long high) {
  return v < low ? low : (v > high ? high : v);
}

// A timex record of either layout, its fields read and written through
// long long.
struct timex_request {
  unsigned modes;
  long long offset, freq, maxerror, esterror, status, constant, tick;
  long long time_sec, time_frac;
};

template <typename TX>
timex_request request_of(const TX *tx) {
  return timex_request{tx->modes,  tx->offset,   tx->freq, tx->maxerror,    tx->esterror,
                       tx->status, tx->constant, tx->tick, tx->time.tv_sec, tx->time.tv_usec};
}

// The kernel's answer, filled into every read-only field as adjtimex does.
template <typename TX>
void fill_answer(TX *tx, const kernel_clock *k, long long now, long long offset) {
  using field = decltype(tx->offset);
  long long wall = kernel_wall_ns(k, now);
  bool nano = (k->status & STA_NANO) != 0;
  tx->offset = static_cast<field>(offset);
  tx->freq = static_cast<field>(k->freq_scaled);
  tx->maxerror = static_cast<field>(k->maxerror_us);
  tx->esterror = static_cast<field>(k->esterror_us);
  tx->status = static_cast<int>(k->status);
  tx->constant = static_cast<field>(k->constant);
  tx->precision = 1;
  tx->tolerance = static_cast<field>(max_frequency_scaled);
  tx->time.tv_sec = static_cast<decltype(tx->time.tv_sec)>(floor_div(wall, nanos_per_second));
  long long frac = floor_mod(wall, nanos_per_second);
  tx->time.tv_usec = static_cast<decltype(tx->time.tv_usec)>(nano ? frac : frac / 1000);
  tx->tick = static_cast<field>(k->tick_us);
  tx->ppsfreq = tx->jitter = tx->stabil = tx->jitcnt = tx->calcnt = tx->errcnt = tx->stbcnt = 0;
  tx->shift = 0;
  tx->tai = static_cast<int>(k->tai);
}

// Whole microseconds of a nanosecond offset, rounded towards zero.
long long micros_of(long long ns) { return ns / 1000; }

void log_change(const char *what, const char *caller, const char *value, long long now) {
  char when[40];
  devsim_log("%s by %s %s at true time %s", what, caller, value, format_ns(now, when, sizeof when));
}

// adjtime's slew (ADJ_OFFSET_SINGLESHOT): the new offset replaces what is
// left of the last; the answer is what was left. ADJ_OFFSET_SS_READ only reads.
long long answer_adjtime_slew(const timex_request *r, const char *caller, kernel_clock *k,
                              long long *now) {
  if (r->modes & adj_offset_readonly) {
    *now = vclock_kernel_snapshot(k);
    return micros_of(kernel_adjtime_left_ns(k, *now));
  }
  *now = vclock_kernel_begin(k);
  long long left = k->adjtime_ns;
  k->adjtime_ns = r->offset * 1000;
  vclock_kernel_commit(k);
  char text[100], offset[40], outstanding[40];
  snprintf(text, sizeof text, "offset=%s outstanding=%s",
           format_delta_ns(k->adjtime_ns, offset, sizeof offset),
           format_delta_ns(left, outstanding, sizeof outstanding));
  log_change("adjtime", caller, text, *now);
  return micros_of(left);
}

// What the call would refuse before it changes anything (the kernel checks
// the whole request first): 0, or the errno.
int check_request(const timex_request *r, const kernel_clock *k, const char **reason) {
  if ((r->modes & ADJ_TICK) && (r->tick < tick_low_us || r->tick > tick_high_us)) {
    *reason = "tick outside 9000..11000";
    return EINVAL;
  }
  if (r->modes & ADJ_SETOFFSET) {
    long long limit = (r->modes & ADJ_NANO) ? nanos_per_second : 1000000;
    if (r->time_frac < 0 || r->time_frac >= limit) {
      *reason = "time.tv_usec out of range";
      return EINVAL;
    }
  }
  long long status = (r->modes & ADJ_STATUS)
                         ? (k->status & read_only_status) | (r->status & ~read_only_status)
                         : k->status;
  if ((r->modes & ADJ_OFFSET) && (status & STA_PLL)) {
    *reason = "ADJ_OFFSET with STA_PLL: the kernel's PLL is not simulated";
    return EOPNOTSUPP;
  }
  return 0;
}

// The settings of a request, applied in the kernel's order.
void apply_settings(const timex_request *r, kernel_clock *k) {
  if (r->modes & ADJ_STATUS) {
    // Switching the PLL off leaves the clock unsynchronised, as in the kernel.
    if ((k->status & STA_PLL) && !(r->status & STA_PLL)) k->status = STA_UNSYNC;
    k->status = (k->status & read_only_status) | (r->status & ~read_only_status);
  }
  if (r->modes & ADJ_NANO) k->status |= STA_NANO;
  if (r->modes & ADJ_MICRO) k->status &= ~static_cast<long long>(STA_NANO);
  if (r->modes & ADJ_FREQUENCY)
    k->freq_scaled = clamp(r->freq, -max_frequency_scaled, max_frequency_scaled);
  if (r->modes & ADJ_MAXERROR) k->maxerror_us = clamp(r->maxerror, 0, phase_limit_us);
  if (r->modes & ADJ_ESTERROR) k->esterror_us = clamp(r->esterror, 0, phase_limit_us);
  if (r->modes & ADJ_TIMECONST) {
    long long constant = clamp(r->constant, 0, max_time_constant);
    if (!(k->status & STA_NANO)) constant += 4;
    k->constant = clamp(constant, 0, max_time_constant);
  }
  if ((r->modes & ADJ_TAI) && r->constant >= 0) k->tai = r->constant;
  if (r->modes & ADJ_TICK) k->tick_us = r->tick;
}

void log_settings(const timex_request *r, const char *caller, const kernel_clock *before,
                  const kernel_clock *after, long long now) {
  char text[120];
  if (r->modes & ADJ_FREQUENCY) {
    snprintf(text, sizeof text, "%.6f ppm", static_cast<double>(after->freq_scaled) / 65536.0);
    log_change("frequency", caller, text, now);
  }
  if (r->modes & ADJ_TICK) {
    snprintf(text, sizeof text, "%lld", after->tick_us);
    log_change("tick", caller, text, now);
  }
  if (before->status != after->status)
    devsim_log("status by %s 0x%llx to 0x%llx", caller, before->status, after->status);
  if (r->modes & (ADJ_MAXERROR | ADJ_ESTERROR | ADJ_TIMECONST | ADJ_TAI))
    devsim_log("discipline by %s maxerror=%lld esterror=%lld constant=%lld tai=%lld", caller,
               after->maxerror_us, after->esterror_us, after->constant, after->tai);
  if ((r->modes & ADJ_OFFSET) && !(after->status & STA_PLL))
    devsim_log("offset ignored by %s: STA_PLL is clear", caller);
}

// The NTP side of adjtimex: every mode but adjtime's slew. Returns the
// offset to answer (the PLL's, always 0 here), or -1 with errno.
long long answer_discipline(const timex_request *r, const char *caller, kernel_clock *k,
                            long long *now) {
  *now = vclock_kernel_snapshot(k);
  const char *reason = "";
  if (int error = check_request(r, k, &reason)) return refuse(caller, r->modes, error, reason);
  if (r->modes & ADJ_SETOFFSET) {
    long long frac = (r->modes & ADJ_NANO) ? r->time_frac : r->time_frac * 1000;
    vclock_program_step_system(r->time_sec * nanos_per_second + frac, caller);
  }
  if (r->modes & ~static_cast<unsigned>(ADJ_SETOFFSET)) {
    kernel_clock before;
    *now = vclock_kernel_begin(k);
    before = *k;
    apply_settings(r, k);
    vclock_kernel_commit(k);
    log_settings(r, caller, &before, k, *now);
  }
  *now = vclock_kernel_snapshot(k);
  return 0;
}

template <typename TX>
int answer_timex(TX *tx, const char *caller) {
  devsim_note_call(caller);
  timex_request r = request_of(tx);
  kernel_clock k;
  long long now = 0, offset;
  if (r.modes & adj_adjtime) {
    offset = answer_adjtime_slew(&r, caller, &k, &now);
  } else {
    offset = answer_discipline(&r, caller, &k, &now);
    if (offset < 0) return -1;
  }
  fill_answer(tx, &k, now, offset);
  return clock_state(&k);
}

// Without a configuration: a query goes to the C library, a setting is refused.
template <typename TX>
bool refused_unsimulated(const TX *tx, const char *caller, int *result) {
  if (simulating() || !tx || tx->modes == 0) return false;
  *result = devsim_refuse_clock_setting(caller);
  return true;
}

template <typename TX>
int adjtimex_entry(TX *tx, const char *symbol, int (**real)(TX *)) {
  int result;
  if (refused_unsimulated(tx, symbol, &result)) return result;
  if (!simulating()) return real_symbol(real, symbol)(tx);
  if (!tx) {
    errno = EFAULT;
    return -1;
  }
  return answer_timex(tx, symbol);
}

// clock_adjtime: the wall clock only; the kernel has no discipline for the
// interval clocks.
template <typename TX>
int clock_adjtime_entry(clockid_t id, TX *tx, const char *symbol, int (**real)(clockid_t, TX *)) {
  int result;
  if (refused_unsimulated(tx, symbol, &result)) return result;
  if (!simulating()) return real_symbol(real, symbol)(id, tx);
  if (id != CLOCK_REALTIME) {
    devsim_note_call(symbol);
    errno = (id == CLOCK_MONOTONIC || id == CLOCK_MONOTONIC_RAW || id == CLOCK_BOOTTIME ||
             id == CLOCK_TAI || id == CLOCK_REALTIME_COARSE || id == CLOCK_MONOTONIC_COARSE)
                ? EOPNOTSUPP
                : EINVAL;
    return -1;
  }
  if (!tx) {
    errno = EFAULT;
    return -1;
  }
  return answer_timex(tx, symbol);
}

// adjtime as the C library builds it on adjtimex: whole microseconds within
// about +-2145 s, the answer split with the sign on both fields.
template <typename TV>
int adjtime_entry(const TV *delta, TV *olddelta, const char *symbol,
                  int (**real)(const TV *, TV *)) {
  if (!simulating()) {
    if (delta) return devsim_refuse_clock_setting(symbol);
    return real_symbol(real, symbol)(delta, olddelta);
  }
  struct timex tx = {};
  tx.modes = ADJ_OFFSET_SS_READ;
  if (delta) {
    long long sec = static_cast<long long>(delta->tv_sec) + delta->tv_usec / 1000000;
    long long usec = delta->tv_usec % 1000000;
    if (sec > 2145 || sec < -2145) {
      errno = EINVAL;
      return -1;
    }
    tx.modes = ADJ_OFFSET_SINGLESHOT;
    tx.offset = sec * 1000000 + usec;
  }
  if (answer_timex(&tx, symbol) < 0) return -1;
  if (olddelta) {
    long long magnitude = tx.offset < 0 ? -tx.offset : tx.offset;
    long long sign = tx.offset < 0 ? -1 : 1;
    olddelta->tv_sec = static_cast<decltype(olddelta->tv_sec)>(sign * (magnitude / 1000000));
    olddelta->tv_usec = static_cast<decltype(olddelta->tv_usec)>(sign * (magnitude % 1000000));
  }
  return 0;
}

// ntp_gettime and ntp_gettimex: the time with its error bounds and the state.
template <typename NTV>
int ntp_gettime_entry(NTV *ntv, bool with_tai, const char *symbol, int (**real)(NTV *)) {
  if (!simulating()) return real_symbol(real, symbol)(ntv);
  devsim_note_call(symbol);
  kernel_clock k;
  long long now = vclock_kernel_snapshot(&k);
  long long wall = kernel_wall_ns(&k, now);
  ntv->time.tv_sec = static_cast<decltype(ntv->time.tv_sec)>(floor_div(wall, nanos_per_second));
  ntv->time.tv_usec =
      static_cast<decltype(ntv->time.tv_usec)>(floor_mod(wall, nanos_per_second) / 1000);
  ntv->maxerror = static_cast<decltype(ntv->maxerror)>(k.maxerror_us);
  ntv->esterror = static_cast<decltype(ntv->esterror)>(k.esterror_us);
  if (with_tai) {
    ntv->tai = static_cast<decltype(ntv->tai)>(k.tai);
    ntv->__glibc_reserved1 = ntv->__glibc_reserved2 = ntv->__glibc_reserved3 =
        ntv->__glibc_reserved4 = 0;
  }
  return clock_state(&k);
}

#if __SIZEOF_LONG__ == 4
// The legacy records of a 32-bit target: 32-bit longs and seconds.
struct timeval32 {
  int32_t tv_sec;
  int32_t tv_usec;
};
struct timex32 {
  unsigned modes;
  int32_t offset, freq, maxerror, esterror;
  int status;
  int32_t constant, precision, tolerance;
  timeval32 time;
  int32_t tick, ppsfreq, jitter;
  int shift;
  int32_t stabil, jitcnt, calcnt, errcnt, stbcnt;
  int tai;
  int32_t reserved[11];
};
struct ntptimeval32 {
  timeval32 time;
  int32_t maxerror, esterror, tai;
  int32_t __glibc_reserved1, __glibc_reserved2, __glibc_reserved3, __glibc_reserved4;
};
using legacy_timex = timex32;
using legacy_timeval = timeval32;
using legacy_ntptimeval = ntptimeval32;
#else
using legacy_timex = struct timex;
using legacy_timeval = struct timeval;
using legacy_ntptimeval = struct ntptimeval;
#endif

}  // namespace

#define DEFINE_ADJTIMEX(entry, symbol, TX)            \
  extern "C" int entry(TX *tx) DEVSIM_SYMBOL(symbol); \
  extern "C" int entry(TX *tx) {                      \
    static int (*real)(TX *);                         \
    return adjtimex_entry(tx, symbol, &real);         \
  }
#define DEFINE_CLOCK_ADJTIME(entry, symbol, TX)                     \
  extern "C" int entry(clockid_t id, TX *tx) DEVSIM_SYMBOL(symbol); \
  extern "C" int entry(clockid_t id, TX *tx) {                      \
    static int (*real)(clockid_t, TX *);                            \
    return clock_adjtime_entry(id, tx, symbol, &real);              \
  }
#define DEFINE_ADJTIME(entry, symbol, TV)                                    \
  extern "C" int entry(const TV *delta, TV *olddelta) DEVSIM_SYMBOL(symbol); \
  extern "C" int entry(const TV *delta, TV *olddelta) {                      \
    static int (*real)(const TV *, TV *);                                    \
    return adjtime_entry(delta, olddelta, symbol, &real);                    \
  }
#define DEFINE_NTP_GETTIME(entry, symbol, NTV, with_tai)    \
  extern "C" int entry(NTV *ntv) DEVSIM_SYMBOL(symbol);     \
  extern "C" int entry(NTV *ntv) {                          \
    static int (*real)(NTV *);                              \
    return ntp_gettime_entry(ntv, with_tai, symbol, &real); \
  }

DEFINE_ADJTIMEX(devsim_adjtimex, "adjtimex", legacy_timex)
DEFINE_ADJTIMEX(devsim_ntp_adjtime, "ntp_adjtime", legacy_timex)
DEFINE_CLOCK_ADJTIME(devsim_clock_adjtime, "clock_adjtime", legacy_timex)
DEFINE_ADJTIME(devsim_adjtime, "adjtime", legacy_timeval)
DEFINE_NTP_GETTIME(devsim_ntp_gettime, "ntp_gettime", legacy_ntptimeval, false)
DEFINE_NTP_GETTIME(devsim_ntp_gettimex, "ntp_gettimex", legacy_ntptimeval, true)
#if __SIZEOF_LONG__ == 4
// glibc's 64-bit-time variants take the records this file is built with.
DEFINE_ADJTIMEX(devsim_adjtimex64, "___adjtimex64", struct timex)
DEFINE_CLOCK_ADJTIME(devsim_clock_adjtime64, "__clock_adjtime64", struct timex)
DEFINE_ADJTIME(devsim_adjtime64, "__adjtime64", struct timeval)
DEFINE_NTP_GETTIME(devsim_ntp_gettime64, "__ntp_gettime64", struct ntptimeval, false)
DEFINE_NTP_GETTIME(devsim_ntp_gettimex64, "__ntp_gettimex64", struct ntptimeval, true)
#endif

long adjtimex_syscall(long number, long record_word, long id, const char *caller, bool *answered) {
  *answered = false;
  void *record;
  memcpy(&record, &record_word, sizeof record);
  if (!simulating()) {
    unsigned modes = 0;
    if (record) memcpy(&modes, record, sizeof modes);
    if (modes == 0) return 0;
    *answered = true;
    return devsim_refuse_clock_setting(caller);
  }
  *answered = true;
  if (!record) {
    errno = EFAULT;
    return -1;
  }
  if (number == SYS_clock_adjtime && id != CLOCK_REALTIME) {
    errno = EOPNOTSUPP;
    return -1;
  }
#ifdef __NR_clock_adjtime64
  // The time64 call takes the kernel's 64-bit record on a 32-bit target.
  if (number == __NR_clock_adjtime64) {
    if (id != CLOCK_REALTIME) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return answer_timex(static_cast<struct timex *>(record), caller);
  }
#endif
  return answer_timex(static_cast<legacy_timex *>(record), caller);
}
