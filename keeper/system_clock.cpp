#include "system_clock.h"

#include <errno.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>

#include "observe.h"
#include "seconds.h"

namespace {

timespec as_timespec(double seconds) {
  timespec value;
  long long whole = whole_seconds(seconds);
  if (seconds_as_double(whole) > seconds) {
    --whole;  // toward the past for negative times
  }
  value.tv_sec = static_cast<time_t>(whole);
  value.tv_nsec = static_cast<long>((seconds - seconds_as_double(whole)) * 1e9);
  if (value.tv_nsec >= 1000000000L) {
    value.tv_nsec -= 1000000000L;
    ++value.tv_sec;
  }
  return value;
}

// The kernel's scaled parts per million (2^-16 ppm).
constexpr double scaled_ppm = 65536.0;

}  // namespace

set_result set_system_clock_at(double time_at_raw, double raw_moment, int *error,
                               double *readback_off) {
  *error = 0;
  *readback_off = 0.0;
  // The value is worked out right before the call; a process preempted
  // between the two sets the clock late by the time it lost, which the read
  // back sees. That is no fault of the clock: the set is made again, and
  // only a clock that every try finds off is not believed.
  for (int attempt = 0; attempt < set_attempts; ++attempt) {
    timespec value = as_timespec(time_at_raw + (raw_seconds_now() - raw_moment));
    if (clock_settime(CLOCK_REALTIME, &value) != 0) {
      *error = errno;
      return set_result::call_failed;
    }
    double expected = time_at_raw + (raw_seconds_now() - raw_moment);
    *readback_off = real_seconds_now() - expected;
    double off = *readback_off < 0 ? -*readback_off : *readback_off;
    if (off <= set_readback_tolerance_seconds) {
      return set_result::done;
    }
  }
  return set_result::not_taken;
}

void query_clock_discipline(clock_discipline *out) {
  timex query = {};
  int state = adjtimex(&query);
  out->known = state >= 0;
  out->ntp_has_clock = out->known && (query.status & STA_UNSYNC) == 0;
  // Within +-500 ppm, the 64-bit field fits an int (converted in hardware).
  out->frequency_ppm =
      out->known ? static_cast<double>(static_cast<int>(query.freq)) / scaled_ppm : 0.0;
}

int slew_system_clock(double seconds) {
  // Whole seconds toward the past and the microseconds above them, as
  // adjtime wants a negative delta (no 64-bit division: ARMv7 has none).
  timespec value = as_timespec(seconds);
  timeval delta;
  delta.tv_sec = value.tv_sec;
  delta.tv_usec = static_cast<suseconds_t>(value.tv_nsec / 1000);
  return adjtime(&delta, nullptr);
}

int set_clock_frequency(double ppm) {
  timex change = {};
  change.modes = ADJ_FREQUENCY;
  change.freq = static_cast<long>(ppm * scaled_ppm);
  return adjtimex(&change) < 0 ? -1 : 0;
}
