#include "timekeeping.h"

#include <math.h>
#include <sys/timex.h>

namespace {

// A rate is the fraction by which a clock runs fast; a length of true time
// becomes that length plus the rounded-down gain, which never runs a clock
// backwards while the rate stays above -1.
long long stretched(long long length, double rate) {
  if (rate == 0.0) return length;
  return length + static_cast<long long>(floor(static_cast<double>(length) * rate));
}

double oscillator_rate(const kernel_clock *k) {
  return static_cast<double>(k->oscillator_nppm) * 1e-15;
}

// CLOCK_MONOTONIC's rate against true time, with or without a scenario's slew.
double disciplined_rate(const kernel_clock *k, bool slewing) {
  double correction = kernel_correction_ppm(k) * 1e-6;
  if (slewing) correction += static_cast<double>(k->slew_nppm) * 1e-15;
  double oscillator = oscillator_rate(k);
  return oscillator + correction + oscillator * correction;
}

bool scenario_slew_active(const kernel_clock *k) {
  return k->slew_until_true_ns > k->anchor_true_ns;
}

// CLOCK_MONOTONIC's advance from the anchor to `t`, before adjtime's slew.
long long disciplined_elapsed(const kernel_clock *k, long long t) {
  long long elapsed = t - k->anchor_true_ns;
  if (!scenario_slew_active(k) || elapsed <= 0)
    return stretched(elapsed, disciplined_rate(k, false));
  long long slewed =
      t < k->slew_until_true_ns ? elapsed : k->slew_until_true_ns - k->anchor_true_ns;
  return stretched(slewed, disciplined_rate(k, true)) +
         stretched(elapsed - slewed, disciplined_rate(k, false));
}

// What adjtime has slewed after the clock ran `elapsed` from the anchor:
// 500 us a second, until the offset is used up.
long long adjtime_applied(const kernel_clock *k, long long elapsed) {
  if (k->adjtime_ns == 0 || elapsed <= 0) return 0;
  long long most = elapsed / (1000000 / adjtime_slew_ppm);
  long long whole = k->adjtime_ns < 0 ? -k->adjtime_ns : k->adjtime_ns;
  long long applied = most < whole ? most : whole;
  return k->adjtime_ns < 0 ? -applied : applied;
}

}  // namespace

double kernel_correction_ppm(const kernel_clock *k) {
  return static_cast<double>(k->freq_scaled) / 65536.0 +
         static_cast<double>(k->tick_us - nominal_tick_us) * 1e6 / nominal_tick_us;
}

long long kernel_mono_ns(const kernel_clock *k, long long t) {
  long long elapsed = disciplined_elapsed(k, t);
  return k->anchor_mono_ns + elapsed + adjtime_applied(k, elapsed);
}

long long kernel_raw_ns(const kernel_clock *k, long long t) {
  return k->anchor_raw_ns + stretched(t - k->anchor_true_ns, oscillator_rate(k));
}

long long kernel_wall_ns(const kernel_clock *k, long long t) {
  return kernel_mono_ns(k, t) + k->wall_minus_mono_ns;
}

long long kernel_boottime_ns(const kernel_clock *k, long long t) {
  return kernel_mono_ns(k, t) + k->sleep_ns;
}

long long kernel_adjtime_left_ns(const kernel_clock *k, long long t) {
  return k->adjtime_ns - adjtime_applied(k, disciplined_elapsed(k, t));
}

long long kernel_true_for_mono_ns(const kernel_clock *k, long long t, long long mono_ns) {
  if (mono_ns <= 0) return 0;
  bool exact = k->oscillator_nppm == 0 && kernel_correction_ppm(k) == 0.0 && k->adjtime_ns == 0 &&
               !scenario_slew_active(k);
  if (exact) return mono_ns;
  double rate = 1.0 + disciplined_rate(k, scenario_slew_active(k));
  long long length = static_cast<long long>(ceil(static_cast<double>(mono_ns) / rate));
  // The guess misses where a slew starts or ends inside the sleep: make it up.
  long long start = kernel_mono_ns(k, t);
  for (int i = 0; i < 8; ++i) {
    long long short_by = mono_ns - (kernel_mono_ns(k, t + length) - start);
    if (short_by <= 0) break;
    length += short_by;
  }
  return length;
}

void kernel_anchor(kernel_clock *k, long long t) {
  long long elapsed = disciplined_elapsed(k, t);
  long long applied = adjtime_applied(k, elapsed);
  k->anchor_mono_ns += elapsed + applied;
  k->anchor_raw_ns = kernel_raw_ns(k, t);
  k->adjtime_ns -= applied;
  k->anchor_true_ns = t;
  if (k->slew_until_true_ns <= t) {
    k->slew_until_true_ns = 0;
    k->slew_nppm = 0;
  }
}

void kernel_apply_ntp_client(kernel_clock *k, bool on) {
  k->ntp_client = on ? 1 : 0;
  if (on)
    k->status &= ~static_cast<long long>(STA_UNSYNC);
  else
    k->status |= STA_UNSYNC;
}

void kernel_boot(kernel_clock *k, long long t, long long wall_ns, long long mono_at_boot_ns) {
  k->anchor_true_ns = t;
  k->anchor_mono_ns = mono_at_boot_ns;
  k->anchor_raw_ns = mono_at_boot_ns;
  k->wall_minus_mono_ns = wall_ns - mono_at_boot_ns;
  k->sleep_ns = 0;
  k->freq_scaled = 0;
  k->tick_us = nominal_tick_us;
  k->slew_nppm = 0;
  k->slew_until_true_ns = 0;
  k->adjtime_ns = 0;
  k->status = STA_UNSYNC;
  k->maxerror_us = phase_limit_us;
  k->esterror_us = phase_limit_us;
  k->constant = 2;
  k->tai = 0;
  kernel_apply_ntp_client(k, k->ntp_client != 0);
}

void kernel_set_wall(kernel_clock *k, long long t, long long wall_ns) {
  kernel_anchor(k, t);
  k->wall_minus_mono_ns = wall_ns - k->anchor_mono_ns;
  k->adjtime_ns = 0;
  k->maxerror_us = phase_limit_us;
  k->esterror_us = phase_limit_us;
  kernel_apply_ntp_client(k, k->ntp_client != 0);
}
