// The drifter's drift, estimated from a bounded history of offset measurements against the master.
//
// Each contact with the master gives one point: at true time `at` (the master's time at its tick)
// the drifter was `offset` seconds ahead. Writing the drifter starts a new segment: its offset
// jumps, its drift does not. The fit is a weighted least-squares line of offset against time
// within each segment, every segment with an intercept of its own and all of them sharing the
// drift (and its trend), with a rate of its own for the time the device was off where the
// history tells it apart; recent points weigh more, so a drift that follows the temperature is
// followed, and a few reads held up between a tick and its clock reading are set aside.
// Nothing here allocates, reads a clock or prints: the same history gives the same
// estimate on every run.
#pragma once

// How many points the history holds. When it is full, every second point of its older half
// goes (the first and last point of each segment stay, and a dropped point's up time goes to
// the next one kept), so the span, the measured time and the time up are kept while the newest
// points keep their full density: at one point an hour the last two
// days are whole, the weeks before them thinner.
constexpr int drift_history_capacity = 128;

// An estimate is used once it rests on this much measurement in total (the spans of all
// segments added up, however many boots that took). One offset is good to about one read of
// the RTC (~1 ms on I2C, a few ms with noise); a slope over six hours is then good to about
// 0.002 s x sqrt(2) x 86400 / 21600 s = 0.011 s a day, 0.7 s over 60 days without the master.
constexpr double min_measured_seconds = 21600.0;

// The noise of one offset measurement (1 sigma, seconds): the floor under the fit's scatter,
// so that two or three points that happen to lie on a line do not make a fit without error.
constexpr double read_noise_seconds = 0.002;

// The weights: a point `age` seconds older than the newest one weighs exp(-age / forgetting).
// A tuning-fork crystal's drift follows the temperature (a 20 degree swing moves it by about
// 1.2 s a day), so last month's drift is not today's. Ten days keep two visits of a master
// that comes one day in ten; thirty are taken instead where they predict the history's own
// past better (see past_prediction_margin). Shorter ones followed a drift changing within
// two weeks but took a day's temperature cycle for the drift of the next ten days (see
// tests/keeper/estimator_eval/results.md). The past-prediction weighs its errors by ten days.
constexpr double forgetting_seconds = 10.0 * 86400.0;
constexpr double forgetting_choices[] = {forgetting_seconds, 30.0 * 86400.0};

// The trend (a drift changing linearly) is fitted along where it exceeds twice its own sigma
// on measurements spanning two days or more, and dropped where no trend predicts the
// history's own past better; it is carried on no further ahead than this, nor further than
// 1.5 times the weighted mean age of the measurements it rests on, and the drift then stays
// where it got to.
constexpr double trend_horizon_days = 10.0;

// How a model is judged on the history's own past: each point predicted from the points before
// it (where they hold its segment and six hours of measurement), as the fit would predict it,
// the squared errors weighed by ten days' weights. Another model replaces the standing one
// (ten days, the trend where significant, one rate) only when its error is smaller by this
// share: a tie keeps what stands.
constexpr double past_prediction_margin = 0.1;

// How far the drift may plausibly wander from the fit after the newest point, as a random walk
// of the drift: its variance grows by this many (s/day)^2 a day. Over ten days that is
// 0.55 s/day (1 sigma), a 9 degree change of the mean temperature near 25 C or 4 degrees at
// 5 C; the offset's own sigma grows as sqrt(wander x days^3 / 3): 0.001 s after an hour,
// 0.1 s after a day, 3.2 s after ten days.
constexpr double drift_wander_per_day = 0.03;

// A new point is off the course of the drift (something else wrote the drifter) when
//   |offset - predicted offset| > foreign_write_sigmas x sigma + foreign_write_floor_seconds,
// sigma being the prediction's (the fit's uncertainty, one reading's scatter about the fit and
// the drift's wander since the newest point). Four sigmas keep a drift that follows the
// temperature on its course; the floor keeps a late read (tens of ms) and a day's temperature
// cycle (about 0.1 s) from counting, while a write by hwclock --systohc or the kernel's
// 11-minute mode moves the drifter by what it gained since its last write: whole seconds, or
// at least half a second. A write smaller than the floor leaves the time within it.
constexpr double foreign_write_sigmas = 4.0;
constexpr double foreign_write_floor_seconds = 0.25;

// What the history's own past predictions missed by, kept by the length of their gap: group b
// holds the gaps from 2^b to 2^(b+1) hours (the last also the longer ones; gaps under an hour,
// such as the read again after a write, miss by a read's noise, not the drift's, and are not
// kept). A prediction over a gap of g states at least the rms of the past misses over gaps
// from the group holding g/2 up, each scaled by g over its own gap (a drift that swings between
// visits misses by about its rate's error times the gap), so the sigma of a fit that cannot
// follow the swing is no smaller than what it missed by before.
constexpr int past_miss_groups = 10;

// Drifts beyond this (seconds a day, over 1100 ppm) are no quartz clock's: a measuring fault.
constexpr double max_drift_per_day = 100.0;

// One measurement: at true time `at` (the master's time at its tick, seconds since the epoch
// with fraction) the drifter was `offset` seconds ahead of the master. `segment` counts writes
// of the drifter: a write starts a new segment (the offset jumps, the drift does not).
// `up`: seconds of the interval since the previous point during which the
// device was up (the rest it was off or suspended); negative when not known
// (points from before this was kept, the first point). Whoever makes a
// point that knows it sets it.
struct drift_point {
  double at;
  double offset;
  int segment;
  double up = -1.0;
};

// Points in time order (strictly increasing `at`, segments never going back).
struct drift_history {
  drift_point points[drift_history_capacity];
  int count;
};

// Whether a history (as loaded from a file) is one the fit can use: 0 <= count <= capacity,
// every value finite, times strictly increasing, segments not going back.
bool history_valid(const drift_history *history);
// The newest point's segment, -1 for an empty history.
int history_newest_segment(const drift_history *history);
// Appends a point, thinning first when the history is full. False (history unchanged) when
// the point is not finite, not after the newest point, or of an older segment.
bool history_add(drift_history *history, const drift_point *point);

// Within a segment the offset follows offset = a + drift_on x U + drift_off x O (+ the trend),
// U and O the time the device was up and off. The two rates are told apart only where the
// history can: the up and off times are not collinear across the weighed points (within their
// segments, at least 1% of the off time's spread is its own, not given by the up time), the
// two-rate fit predicts the history's own past better than the one-rate fit, and the rates
// differ by more than twice the sigma of their difference. Otherwise drift_on = drift_off (one
// rate); until 6 hours off are measured within segments, the off rate's uncertainty includes
// 1.5 s/day, so that a first cold night is no foreign write.
struct drift_estimate {
  bool fitted;  // a course is known: the newest segment has a point and the drift is fitted
  bool usable;  // fitted, on min_measured_seconds or more, a drift within max_drift_per_day
  bool rates_told_apart;  // drift_on and drift_off fitted each on its own
  int segment;            // the newest segment: predictions are for it
  double reference;       // true time of the newest point: offset, drift and trend hold there
  double offset;          // fitted offset of the newest segment at reference, seconds
  double drift;           // seconds per day at reference for the device's usual mix of up and off
                          // (on_fraction of the weighed history up): what a one-rate caller shows
  double drift_on;        // seconds per day the drifter gains while the device is up
  double drift_off;       // seconds per day it gains while the device is off or suspended
  double on_fraction;     // the weighed history's share of time up, 0 to 1
  double trend;           // change of the drift, seconds per day per day (0 when not fitted)
  double trend_horizon;   // days after reference over which the trend goes on; then the drift stays
  double wander;          // the drift's plausible wander, (s/day)^2 per day
  double sigma;           // the drift's uncertainty (1 sigma), seconds per day
  double measured;        // seconds of measurement it rests on (the weighing segments' spans)
  double scatter;         // weighted rms of the residuals, seconds (at least read_noise_seconds)
  double forgetting;      // the weights' time chosen, seconds (see forgetting_seconds)
  // Of the past predictions in each gap group (see past_miss_groups), with ten days' weights:
  // the weighed sum of (miss / gap)^2, (s/day)^2, and the weights' sum.
  double past_miss[past_miss_groups];
  double past_miss_weight[past_miss_groups];
  double covariance[4][4];  // of (offset s, drift_on, drift_off s/day, trend s/day^2) at reference
};

// Fits the history. An invalid or too small history gives fitted = usable = false.
void fit_drift(const drift_history *history, drift_estimate *out);

// The offset the drifter is expected to show at true time t in the newest segment, with its
// uncertainty (1 sigma: the fit's, one reading's scatter about it, and the drift's plausible
// wander since the newest point; at least what the past predictions missed by over such a gap,
// see past_miss_groups). `up`: seconds of the time from the newest point to t during
// which the device was up, negative when not known.
// False when the estimate is not fitted or t is not finite.
bool predict_offset(const drift_estimate *estimate, double t, double up, double *offset,
                    double *sigma);

// True time from a drifter reading (the drifter shows `drifter_time` at its tick), in the
// newest segment, with its uncertainty. False as predict_offset.
bool reckon_true_time(const drift_estimate *estimate, double drifter_time, double up,
                      double *true_time, double *sigma);

// How far a point lies from the course (its offset minus the prediction at its time) and how
// far it may lie (foreign_write_sigmas x sigma + foreign_write_floor_seconds). False when no
// course is known (estimate not fitted) or the point is not finite.
bool course_deviation(const drift_estimate *estimate, const drift_point *point, double *residual,
                      double *allowed);

// A new point of the newest segment that lies off the course: something else wrote the
// drifter. False when no course is known or the point is of a later segment.
bool is_foreign_write(const drift_estimate *estimate, const drift_point *point);

// Whether a master reading agrees with the drifter: the master shows `master_time` where the
// drifter, at the same tick, shows `drifter_time`. The same rule as is_foreign_write, seen
// from the master's side; true when no course is known (nothing to contradict it).
bool master_agrees(const drift_estimate *estimate, double drifter_time, double master_time,
                   double up);
