// Weighs the drift fit's choices against each other on simulated device lives.
//
// A device lives 60 days: it reboots on a schedule, measures the drifter against the master at
// every boot and hourly while the master is there (1 ms read noise, and a 20 ms read delay one
// time in a hundred), writes the drifter from the master when it has never been written or its
// offset has left the write bound, and starts a new segment when a point lies off the course.
// Whenever the master is away (at every boot and hourly step) the time is reckoned from the
// drifter; the figure is the largest reckoning error once the device has had 6 hours of contact
// with the master. Beside the fit's choices stands hwclock with its own drift file, run as a
// careful user would: with the master, the system clock from the master and then
// `hwclock --systohc --update-drift` once the last calibration is at least 4 hours old (its
// drift: the offset change since the last calibration, over that time, added to the drift it
// had); without it, `hwclock --hctosys`, the drift applied linearly since the last write.
// Prints a markdown table (and, with -v, one line per scenario and choice).
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "estimate.h"
#include "estimate_fit.h"

namespace {

bool trace = false;
double late_fraction = 0.01;
constexpr double day = 86400.0;
constexpr double epoch_start = 1.8e9;  // the simulated lives begin in 2027
constexpr double days_simulated = 60;
constexpr double step = 60;  // the drifter's offset is integrated in minutes

// 0.034 ppm per degree squared away from the crystal's turnover point, in seconds a day.
constexpr double parabola_per_day = 0.034e-6 * day;
constexpr double turnover_celsius = 25;

struct scenario {
  const char *name;
  double boot_every_hours;      // the device is up in between, with hourly steps
  bool (*master_on)(double d);  // d in days since the start
  double (*drift)(double d);    // true gain, s/day
  const char *note;
  // Something else writes the drifter: hwclock --systohc at every shutdown (from the system
  // clock the keeper set: the master's time, or the reckoned time without it), or the kernel's
  // 11-minute mode on days 20 and 21 (from a clock an NTP client keeps, half a second ahead).
  enum { nobody, systohc_at_shutdown, eleven_minute_mode } others = nobody;
  // When set, the device is up exactly while on(d) (booting when it comes on, hourly steps
  // while up), the drifter gaining drift(d) while up and off_drift(d) while off, and each point
  // says how long the device was up since the one before.
  bool (*on)(double d) = nullptr;
  double (*off_drift)(double d) = nullptr;
};

bool first_three_days(double d) { return d < 3; }
bool every_other_week(double d) { return static_cast<int>(d / 7) % 2 == 0; }
bool one_day_in_ten(double d) { return static_cast<int>(d) % 10 == 0; }
bool some_days(double d) {
  const int days[] = {0, 1, 2, 9, 16, 17, 24};
  for (int x : days)
    if (static_cast<int>(d) == x) return true;
  return false;
}
bool first_two_days(double d) { return d < 2; }
bool every_third_day(double d) { return static_cast<int>(d) % 3 == 0; }
// Two short sessions a day apart, one measurement each (the device is off in between).
bool two_sessions(double d) { return d <= 1.01 / 24 || (d > 1 && d <= 1 + 1.01 / 24); }

// Up and warm from 07:00 to 17:00, off and cold the rest of the day.
bool working_hours(double d) {
  const double hour = (d - static_cast<int>(d)) * 24;
  return hour >= 7 && hour < 17;
}

double plus_2_5(double) { return 2.5; }
double plus_4_warm(double) { return 4.0; }
double plus_1_cold(double) { return 1.0; }
double minus_5(double) { return -5; }
double plus_26_5(double) { return 26.5; }
double minus_30(double) { return -30; }
double plus_30(double) { return 30; }
// From 2.5 to 1.3 s/day across the two months.
double halving(double d) { return 2.5 - 1.2 * d / days_simulated; }
// The same change within 15 days (days 20 to 35).
double halving_in_15_days(double d) {
  if (d < 20) return 2.5;
  if (d > 35) return 1.3;
  return 2.5 - 1.2 * (d - 20) / 15;
}
// A drift swinging by 0.6 s/day either way within 15 days (a cabinet that follows the weather).
double swinging_in_15_days(double d) { return 2.0 + 0.6 * sin(2 * M_PI * d / 15); }
// Falling steadily from 2.5 to 1.3 s/day over the two months, with a wobble of 0.05 s/day over
// 7 days.
double falling_with_wobble(double d) { return halving(d) + 0.05 * sin(2 * M_PI * d / 7); }
// Indoors, near the turnover point: +-6 degrees between day and night around 22, and a 15-day
// weather swing of +-8 degrees.
double temperature(double d) { return 22 + 6 * sin(2 * M_PI * d) + 8 * sin(2 * M_PI * d / 15); }
double tuning_fork(double d) {
  const double off = temperature(d) - turnover_celsius;
  return 2.5 - parabola_per_day * off * off;
}
// Outdoors: a season from 25 down to 5 degrees across the two months, +-8 degrees day and night.
double outdoor(double d) {
  const double t = 25 - 20 * d / days_simulated + 8 * sin(2 * M_PI * d);
  const double off = t - turnover_celsius;
  return -1.0 - parabola_per_day * off * off;
}

const scenario scenarios[] = {
    {"reboot-2h-master-3-days", 2, first_three_days, plus_2_5,
     "+2.5 s/day, reboots every 2 h, master in the first 3 days"},
    {"8-boots-a-day-every-other-week", 3, every_other_week, minus_5,
     "-5 s/day, 8 boots a day, master every other week"},
    {"drift-halves-1-day-in-10", 24, one_day_in_ten, halving,
     "2.5 to 1.3 s/day over 60 days, master one day in ten"},
    {"drift-halves-in-15-days", 24, one_day_in_ten, halving_in_15_days,
     "2.5 to 1.3 s/day between days 20 and 35, master one day in ten"},
    {"drift-swings-in-15-days", 24, one_day_in_ten, swinging_in_15_days,
     "2.0 +- 0.6 s/day over 15 days, master one day in ten"},
    {"drift-falls-with-wobble", 24, one_day_in_ten, falling_with_wobble,
     "2.5 to 1.3 s/day over 60 days, +-0.05 s/day over 7 days, master one day in ten"},
    {"on-warm-off-cold", 24, some_days, plus_4_warm,
     "up 07:00-17:00 at +4 s/day, off the rest at +1 s/day, master on 7 days", scenario::nobody,
     working_hours, plus_1_cold},
    {"indoor-temperature", 2, one_day_in_ten, tuning_fork,
     "+-6 C daily and +-8 C over 15 days near the turnover, reboots every 2 h"},
    {"outdoor-season", 2, one_day_in_ten, outdoor,
     "25 to 5 C over 60 days, +-8 C daily, reboots every 2 h"},
    {"master-some-days", 24, some_days, plus_2_5, "+2.5 s/day, master on 7 days"},
    {"fast-drifter", 24, some_days, plus_26_5, "+26.5 s/day, master on 7 days"},
    {"slow-drifter", 24, some_days, minus_30, "-30 s/day, master on 7 days"},
    {"fast-2h-reboots", 2, first_two_days, plus_30, "+30 s/day, reboots every 2 h, master 2 days"},
    {"two-short-sessions", 24, two_sessions, plus_2_5,
     "+2.5 s/day, one measurement on day 0 and one on day 1"},
    {"systohc-at-shutdown", 24, every_third_day, plus_2_5,
     "+2.5 s/day, master every third day, hwclock --systohc at every shutdown",
     scenario::systohc_at_shutdown},
    {"eleven-minute-mode", 24, some_days, plus_2_5,
     "+2.5 s/day, master on 7 days, the 11-minute mode on days 20-21",
     scenario::eleven_minute_mode},
};

struct choice {
  const char *name;
  drift_fit_options options;
};

constexpr double wander = drift_wander_per_day;
const choice choices[] = {
    {"chosen: weights, trend and two rates by the past", drift_fit_defaults},
    {"weights 10 d, trend if significant, one rate",
     {10 * day, false, trend_rule::when_significant, false, false, 10, wander}},
    {"unweighted, pooled", {0, false, trend_rule::never, false, false, 0, wander}},
    {"newest segment only", {10 * day, false, trend_rule::never, false, true, 0, wander}},
    {"weights 1 d", {1 * day, false, trend_rule::never, false, false, 0, wander}},
    {"weights 3 d", {3 * day, false, trend_rule::never, false, false, 0, wander}},
    {"weights 10 d", {10 * day, false, trend_rule::never, false, false, 0, wander}},
    {"weights 30 d", {30 * day, false, trend_rule::never, false, false, 0, wander}},
    {"weights 10 d, trend always", {10 * day, false, trend_rule::always, false, false, 10, wander}},
    {"weights 10 d, trend if it helps",
     {10 * day, false, trend_rule::when_it_helps, false, false, 10, wander}},
    {"weights by the past, trend if it helps",
     {10 * day, true, trend_rule::when_it_helps, false, false, 10, wander}},
    {"weights 10 d, two rates", {10 * day, false, trend_rule::never, true, false, 0, wander}},
};

// A deterministic normal deviate (xorshift and Box-Muller): the same lives on every run.
struct noise {
  uint64_t state;
};
double uniform(noise *n) {
  n->state ^= n->state << 13;
  n->state ^= n->state >> 7;
  n->state ^= n->state << 17;
  return (static_cast<double>(n->state >> 11) + 0.5) / 9007199254740992.0;
}
double normal(noise *n) { return sqrt(-2 * log(uniform(n))) * cos(2 * M_PI * uniform(n)); }

double read_error(noise *n) {
  double e = 0.001 * normal(n);
  if (uniform(n) < late_fraction) e += 0.02;  // a read held up by the scheduler
  return e;
}

struct outcome {
  double worst;       // largest reckoning error, s
  double hwclock;     // largest error of hwclock with its drift file at the same moments, s
  int foreign;        // points wrongly taken for a foreign write
  int writes;         // writes of the drifter by the keeper
  int others_writes;  // writes by something else that moved the drifter by over 0.25 s
  int others_seen;    // of those, the ones the next contact with the master reported
  bool never_usable;  // master away after 6 h of contact, and no usable estimate
  int reckonings;     // times reckoned from a fitted estimate while the master was away
  int within;         // of those, the ones whose error was within twice the stated sigma
};

// hwclock's RTC (a drifter of its own, the same crystal) and its drift file.
struct drift_file {
  double offset = 37.0;         // the RTC, never written, is 37 s ahead
  double factor = 0;            // s/day it gains, as the file says
  double last_calibration = 0;  // 0: none yet
  double last_adjustment = 0;
};

// With the master: hwclock --systohc --update-drift once the last calibration is 4 hours old.
void calibrate(drift_file *h, double t, noise *n) {
  if (h->last_calibration > 0 && t - h->last_calibration < 4 * 3600.0) return;
  if (h->last_calibration > 0) {
    const double read = h->offset + read_error(n);
    const double left = read - h->factor * (t - h->last_adjustment) / day;
    h->factor += left / ((t - h->last_calibration) / day);
  }
  h->offset = 0.002 * normal(n);  // the write's own error
  h->last_calibration = h->last_adjustment = t;
}

// Without it: hwclock --hctosys, the error of the time it sets.
double hctosys_error(const drift_file *h, double t) {
  const double since = h->last_adjustment > 0 ? (t - h->last_adjustment) / day : 0;
  return fabs(h->offset - h->factor * since);
}

outcome live(const scenario *s, const drift_fit_options *options, double write_bound,
             uint64_t seed) {
  static drift_history history;
  history = {};
  noise n = {seed};
  noise peer_noise = {seed ^ 0x5851f42d4c957f2dull};  // the peer's own: the keeper's lives stay
  outcome result = {0, 0, 0, 0, 0, 0, false, 0, 0};
  double system_error = 0;  // how far the keeper's system clock is off
  bool others_pending = false;
  double offset = 37.0;  // the drifter, never written, is 37 s ahead
  drift_file peer;
  int segment = 0;
  bool written = false;
  double contact = 0;         // hours of contact with the master so far
  double up_since_point = 0;  // seconds up since the newest point
  bool was_up = false;
  const int steps_per_hour = static_cast<int>(3600 / step);
  const int hours = static_cast<int>(days_simulated * 24);
  for (int h = 0; h < hours; h++) {
    for (int k = 0; k < steps_per_hour; k++) {
      const double d = (h * 3600.0 + (k + 0.5) * step) / day;
      const bool on = !s->on || s->on(d);
      const double gain = on || !s->off_drift ? s->drift(d) : s->off_drift(d);
      offset += gain * step / day;
      peer.offset += gain * step / day;
      if (on) up_since_point += step;
    }
    const double t = epoch_start + (h + 1) * 3600.0;
    const double d = (h + 1) / 24.0;
    bool boot = fmod(h + 1, s->boot_every_hours) < 1e-9;
    bool up = s->boot_every_hours < 24 || boot || s->master_on(d);
    if (s->on) {
      up = s->on(d);
      boot = up && !was_up;
      was_up = up;
    }
    if (!up) continue;
    const double up_known = s->on ? up_since_point : -1.0;
    double written_by_others = NAN;
    if (s->others == scenario::systohc_at_shutdown && boot) written_by_others = system_error;
    if (s->others == scenario::eleven_minute_mode && d >= 20 && d < 22) written_by_others = 0.5;
    if (!isnan(written_by_others)) {
      const double before = offset;
      offset = written_by_others + 0.001 * normal(&n);
      if (fabs(offset - before) > foreign_write_floor_seconds && !others_pending) {
        others_pending = true;
        result.others_writes++;
      }
    }
    drift_estimate e;
    fit_drift_with(&history, options, &e);
    if (s->master_on(d)) {
      system_error = 0;
      calibrate(&peer, t, &peer_noise);
      drift_point p = {t, offset + read_error(&n), segment, up_known};
      if (e.fitted && is_foreign_write(&e, &p)) {
        double r = 0, a = 0;
        course_deviation(&e, &p, &r, &a);
        if (trace) fprintf(stderr, "foreign day %.2f residual %.3f allowed %.3f\n", d, r, a);
        if (others_pending)
          result.others_seen++;
        else
          result.foreign++;
        p.segment = ++segment;
      }
      others_pending = false;
      history_add(&history, &p);
      up_since_point = 0;
      contact += 1;
      if (!written || fabs(p.offset) > write_bound) {
        offset = 0.002 * normal(&n);  // the write's own error
        written = true;
        result.writes++;
        // Measured again 2 s after the write.
        const double later = offset + s->drift(d) * 2 / day;
        drift_point after = {t + 2, later + read_error(&n), ++segment, s->on ? 2.0 : -1.0};
        history_add(&history, &after);
      }
      continue;
    }
    if (contact < 6 && !e.usable) continue;  // the goal holds after 6 h of contact or a drift
    if (others_pending) continue;  // written by others while the master is away: unknowable
    double reckoned = t + offset, sigma = 0;
    if (!e.usable) result.never_usable = true;
    if (trace && !e.fitted) {
      for (int i = history.count > 8 ? history.count - 8 : 0; i < history.count; i++)
        fprintf(stderr, "  point %d: day %.4f offset %.4f segment %d\n", i,
                (history.points[i].at - epoch_start) / day, history.points[i].offset,
                history.points[i].segment);
      trace = false;
    }
    const bool stated = e.fitted && reckon_true_time(&e, t + offset, up_known, &reckoned, &sigma);
    if (!stated) reckoned = t + offset;
    const double error = fabs(reckoned - t);
    if (stated) {
      result.reckonings++;
      result.within += error <= 2 * sigma;
    }
    system_error = reckoned - t;
    if (trace)
      fprintf(stderr,
              "trace day %.2f offset %.3f reckoned %.3f drift %.3f on %.3f off %.3f%s (true "
              "%.3f) trend %.4f forgetting %.0f d sigma %.3f usable %d hwclock %.3f\n",
              d, offset, reckoned - t, e.drift, e.drift_on, e.drift_off,
              e.rates_told_apart ? " apart" : "", s->drift(d), e.trend, e.forgetting / day, sigma,
              e.usable, hctosys_error(&peer, t));
    if (error > result.worst) result.worst = error;
    const double peer_error = hctosys_error(&peer, t);
    if (peer_error > result.hwclock) result.hwclock = peer_error;
  }
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  const bool verbose = argc > 1 && strcmp(argv[1], "-v") == 0;
  if (getenv("LATE_FRACTION")) late_fraction = atof(getenv("LATE_FRACTION"));
  if (argc == 6 && strcmp(argv[1], "-t") == 0) {  // -t CHOICE SCENARIO BOUND SEED: one life
    trace = true;
    live(&scenarios[atoi(argv[3])], &choices[atoi(argv[2])].options, atof(argv[4]),
         0x9e3779b97f4a7c15ull * atoi(argv[5]));
    return 0;
  }
  constexpr int scenario_count = sizeof scenarios / sizeof scenarios[0];
  constexpr int choice_count = sizeof choices / sizeof choices[0];
  const double bounds[] = {1.0, 10.0};
  const int seeds = 5;
  static double worst[choice_count][scenario_count];
  static double peer[scenario_count];
  static int foreign[choice_count][scenario_count];
  static int others_writes[choice_count][scenario_count], others_seen[choice_count][scenario_count];
  static int reckonings[scenario_count], within[scenario_count];  // of the chosen fit
  for (int c = 0; c < choice_count; c++)
    for (int i = 0; i < scenario_count; i++)
      for (double bound : bounds)
        for (int seed = 1; seed <= seeds; seed++) {
          const outcome o =
              live(&scenarios[i], &choices[c].options, bound, 0x9e3779b97f4a7c15ull * seed);
          if (o.worst > worst[c][i]) worst[c][i] = o.worst;
          if (o.hwclock > peer[i]) peer[i] = o.hwclock;
          foreign[c][i] += o.foreign;
          others_writes[c][i] += o.others_writes;
          others_seen[c][i] += o.others_seen;
          if (c == 0) {
            reckonings[i] += o.reckonings;
            within[i] += o.within;
          }
          if (verbose)
            fprintf(stderr,
                    "%-36s %-32s bound %4.1f seed %d: worst %.3f s, %d writes, %d foreign%s\n",
                    choices[c].name, scenarios[i].name, bound, seed, o.worst, o.writes, o.foreign,
                    o.never_usable ? ", unusable while away" : "");
        }
  printf(
      "Worst reckoning error (s) over %d lives per scenario (write bounds 1 s and 10 s, %d noise "
      "seeds);\n",
      2 * seeds, seeds);
  printf("in brackets: points wrongly taken for a foreign write; for the scenarios in which\n");
  printf(
      "something else writes the drifter: writes by others reported / made (those that moved it\n");
  printf("by more than a quarter second). Last column: hwclock with its own drift file.\n\n");
  printf("| scenario |");
  for (const choice &c : choices) printf(" %s |", c.name);
  printf(" hwclock drift file |\n|---|---|");
  for (int c = 0; c < choice_count; c++) printf("---|");
  printf("\n");
  for (int i = 0; i < scenario_count; i++) {
    printf("| %s |", scenarios[i].name);
    for (int c = 0; c < choice_count; c++) {
      printf(" %.3f", worst[c][i]);
      if (foreign[c][i]) printf(" (%d)", foreign[c][i]);
      if (others_writes[c][i]) printf(" %d/%d", others_seen[c][i], others_writes[c][i]);
      printf(" |");
    }
    printf(" %.3f |\n", peer[i]);
  }
  printf("| **worst** |");
  for (int c = 0; c < choice_count; c++) {
    double w = 0;
    for (int i = 0; i < scenario_count; i++)
      if (worst[c][i] > w) w = worst[c][i];
    printf(" **%.3f** |", w);
  }
  double w = 0;
  for (int i = 0; i < scenario_count; i++)
    if (peer[i] > w) w = peer[i];
  printf(" **%.3f** |", w);
  printf(
      "\n\nThe chosen fit's stated uncertainty: of the times reckoned while the master was away, "
      "the share\nwhose error lay within twice the sigma stated with it (about 95%% if the sigma "
      "is honest).\n\n");
  printf("| scenario | worst error (s) | within 2 sigma |\n|---|---|---|\n");
  int all_reckonings = 0, all_within = 0;
  for (int i = 0; i < scenario_count; i++) {
    printf("| %s | %.3f | %.1f%% |\n", scenarios[i].name, worst[0][i],
           reckonings[i] ? 100.0 * within[i] / reckonings[i] : 100.0);
    all_reckonings += reckonings[i];
    all_within += within[i];
  }
  printf("| **all** | | **%.1f%%** |\n",
         all_reckonings ? 100.0 * all_within / all_reckonings : 100.0);
  printf("\n\nScenarios:\n\n");
  for (const scenario &s : scenarios) printf("- %s: %s\n", s.name, s.note);
  return 0;
}
