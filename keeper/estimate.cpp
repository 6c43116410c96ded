// The drift fit: weighted least squares of offset against time, one intercept per segment, the
// drift (one rate, or one for up and one for off) and optionally its trend shared by all
// segments.
//
// Times are taken in days before the newest point (u <= 0), so the rates come out in seconds a
// day and the sums stay well scaled. Each point has up to three regressors: the time u (or
// the up time U and off time O before the newest point, U + O = u) and u^2/2 for the trend.
// Each segment's sums are centred on its weighted means, which removes its intercept; what is
// left is a system of at most 3x3 for the shared rates and trend.
//
// Which of these models is fitted, and with which weights, is chosen by how well each predicts
// the history's own past: every point predicted from the points before it, the squared errors
// weighed by the standard weights. The sums are added point by point, so each model's test
// costs one pass over the history.
#include "estimate.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "drift.h"
#include "estimate_fit.h"

// exp and sqrt of libm would bring libm.so.6 into the keeper (glibc keeps it apart from libc),
// and its results may differ in the last bit between machines. These two are small, exact to
// about one part in 10^15 and give the same bits everywhere.
namespace {

double with_exponent(double mantissa, int exponent) {
  uint64_t bits;
  memcpy(&bits, &mantissa, sizeof bits);
  bits += static_cast<uint64_t>(static_cast<int64_t>(exponent)) << 52;
  memcpy(&mantissa, &bits, sizeof bits);
  return mantissa;
}

// e^x for x <= 0 (the weights): 0 below -700, where it would leave the normal doubles.
double exp_nonpositive(double x) {
  if (!(x > -700)) {
    return 0;
  }
  if (x > 0) {
    x = 0;
  }
  const double ln2 = 0.6931471805599453;
  const int k = static_cast<int>(x / ln2 - 0.5);  // x / ln2 rounded, x <= 0
  const double r = x - k * ln2;                   // |r| <= ln2 / 2
  double term = 1;
  double sum = 1;
  for (int i = 1; i <= 16; i++) {
    term *= r / i;
    sum += term;
  }
  return with_exponent(sum, k);
}

// The square root of x >= 0 (0 for anything else): Newton's steps from a start that halves the
// exponent.
double square_root(double x) {
  if (!(x > 0) || !isfinite(x)) {
    return x > 0 ? x : 0;
  }
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  bits = (bits >> 1) + (static_cast<uint64_t>(1023) << 51);
  double y;
  memcpy(&y, &bits, sizeof y);
  for (int i = 0; i < 6; i++) {
    y = (y + x / y) / 2;
  }
  return y;
}

// No time or offset of an RTC comes near this (the last second an RTC holds is 2.5e11).
constexpr double largest_value = 1e12;
// A regressor of which less than this share is not already given by the ones before it is
// taken as collinear with them and not fitted (the trend, or the off rate).
constexpr double collinear = 1e-9;
// Nor is one whose own spread (weighed, squared) is below this many days^2: a few seconds'
// worth, which rounding alone might make.
constexpr double least_spread = 1e-12;
// A trend, and the difference of the two rates, count as significant beyond this many sigmas.
constexpr double trend_significance = 2.0;
constexpr double rates_significance = 2.0;
// A trend is not kept on measurements spanning less than this: within a day or so the line
// bends with the day's temperature cycle, which the next day repeats rather than carries on.
// (The past-prediction still judges the trend on its points: how a trend seen within a day
// would have fared is what tells a drift that keeps changing from one that swings.)
constexpr double trend_least_span_days = 2.0;
// The up and off times are told apart only when at least this share of the off time's spread
// within the segments is its own (1 - R^2 of it on the up time): a device that is up for the
// same share of every interval measures only the mix.
constexpr double on_off_independence = 0.01;
// Until the history has measured the device off (this many days of off time, weighed, within
// segments), its off rate is not known: the one rate stands for it, give or take this much
// (1 sigma, s/day: 17 ppm, a tuning-fork crystal 22 degrees colder than its turnover point),
// so that the first cold night is no foreign write.
constexpr double off_measured_days = 0.25;
constexpr double off_rate_prior_per_day = 1.5;
// A point further from the fit than this many sigmas of its scatter, and than the floor, is a
// late read: one in a hundred reads on a busy device is held up by tens of milliseconds.
constexpr double outlier_sigmas = 3.0;
constexpr double outlier_floor_seconds = 2.5 * read_noise_seconds;
// At most this many points of one fit are set aside as late reads, the worst first.
constexpr int max_late_reads = 3;
constexpr int most_regressors = 3;

bool finite_within(double value) { return isfinite(value) && fabs(value) <= largest_value; }

// The seconds of an interval of `span` seconds that the device was up: all of it when unknown.
double up_within(double up, double span) { return up < 0 || up > span ? span : up; }

// Whether point i begins or ends its segment.
bool segment_end(const drift_history *history, int i) {
  const drift_point *p = history->points;
  return i == 0 || i == history->count - 1 || p[i - 1].segment != p[i].segment ||
         p[i + 1].segment != p[i].segment;
}

// Drops every second point of the older half that does not begin or end a segment; when there
// is none, the oldest point. A dropped point's up time goes to the next point kept, whose
// interval now spans both.
void thin(drift_history *history) {
  const int half = history->count / 2;
  int kept = 0;
  bool drop = false;
  double carried = -1;  // up time of the dropped points since the last one kept; <0: none
  bool known = false;   // whether any of them knew it
  for (int i = 0; i < history->count; i++) {
    drift_point p = history->points[i];
    const double span = i > 0 ? p.at - history->points[i - 1].at : 0;
    bool keep = true;
    if (i < half && !segment_end(history, i)) {
      keep = !drop;
      drop = !drop;
    }
    if (!keep) {
      carried = (carried < 0 ? 0 : carried) + up_within(p.up, span);
      known = known || p.up >= 0;
      continue;
    }
    if (carried >= 0 && (known || p.up >= 0)) {
      p.up = carried + up_within(p.up, span);
    }
    carried = -1;
    known = false;
    history->points[kept++] = p;
  }
  if (kept == history->count) {
    for (int i = 1; i < history->count; i++) {
      history->points[i - 1] = history->points[i];
    }
    kept--;
  }
  history->count = kept;
}

// Which model a fit is: its weights, whether a trend is fitted, one rate or two.
struct fit_model {
  double forgetting;  // seconds, 0: every point weighs the same
  bool trend;
  bool two_rates;
};

struct fit_frame {
  const drift_history *history;
  const drift_fit_options *options;
  fit_model model;
  double reference;
  int first;  // the first point taken into the fit
  // Of each point, days before the newest: the time, the time up and the time off.
  double u[drift_history_capacity], on[drift_history_capacity], off[drift_history_capacity];
  double weight[drift_history_capacity];   // by its age
  bool set_aside[drift_history_capacity];  // read late: left out of the fit
};

void place_points(fit_frame *f) {
  const drift_point *p = f->history->points;
  const int n = f->history->count;
  // Summed apart, so that the off time of points with none between them stays the same
  // to the last bit (their difference is then no regressor at all).
  double up = 0;
  double off = 0;
  for (int i = 0; i < n; i++) {
    const double span = i > 0 ? p[i].at - p[i - 1].at : 0;
    const double on = up_within(p[i].up, span);
    up += on;
    off += span - on;
    f->on[i] = up;
    f->off[i] = off;
  }
  for (int i = 0; i < n; i++) {
    f->u[i] = (p[i].at - p[n - 1].at) / seconds_per_day;
    f->on[i] = (f->on[i] - up) / seconds_per_day;
    f->off[i] = (f->off[i] - off) / seconds_per_day;
  }
}

double age_weight(double u, double forgetting) {
  return forgetting > 0 ? exp_nonpositive(u * seconds_per_day / forgetting) : 1;
}

void weigh_points(fit_frame *f, double forgetting) {
  f->model.forgetting = forgetting;
  for (int i = 0; i < f->history->count; i++) {
    f->weight[i] = i < f->first ? 0 : age_weight(f->u[i], forgetting);
  }
}

double point_weight(const fit_frame *f, int i) { return f->set_aside[i] ? 0 : f->weight[i]; }

// The regressors of point i under the frame's model, in the order the solver keeps them:
// the rate or rates first, the trend last. Returns how many.
int regressors(const fit_frame *f, int i, double *x) {
  int k = 0;
  if (f->model.two_rates) {
    x[k++] = f->on[i];
    x[k++] = f->off[i];
  } else {
    x[k++] = f->u[i];
  }
  if (f->model.trend) {
    x[k++] = f->u[i] * f->u[i] / 2;
  }
  return k;
}

// The weighted sums of one segment's points, about its first point (x0, y0) to keep the
// cancellation in the centring small.
struct segment_sums {
  int k;
  double w, x0[most_regressors], y0, x[most_regressors], y, yy;
  double xx[most_regressors][most_regressors], xy[most_regressors];
  int points;
};

void start_segment(segment_sums *s, const double *x, int k, double y) {
  *s = {};
  s->k = k;
  for (int a = 0; a < k; a++) {
    s->x0[a] = x[a];
  }
  s->y0 = y;
}

void add_point(segment_sums *s, const double *x, double y, double w) {
  double d[most_regressors] = {};
  for (int a = 0; a < s->k; a++) {
    d[a] = x[a] - s->x0[a];
  }
  y -= s->y0;
  s->points += w > 0;
  s->w += w;
  s->y += w * y;
  s->yy += w * y * y;
  for (int a = 0; a < s->k; a++) {
    s->x[a] += w * d[a];
    s->xy[a] += w * d[a] * y;
    for (int b = 0; b < s->k; b++) {
      s->xx[a][b] += w * d[a] * d[b];
    }
  }
}

// The segment's fitted offset at regressors x, for rates and trend theta.
double segment_prediction(const segment_sums *s, const double *theta, const double *x) {
  double value = s->y0 + s->y / s->w;
  for (int a = 0; a < s->k; a++) {
    value += theta[a] * (x[a] - s->x0[a] - s->x[a] / s->w);
  }
  return value;
}

// The centred normal equations over all segments: m theta = r.
struct normal_sums {
  double m[most_regressors][most_regressors], r[most_regressors];
  double yy;  // the centred squares of the offsets
  int points, segments;
};

void add_centred(normal_sums *n, const segment_sums *s) {
  if (!(s->w > 0)) {
    return;
  }
  n->yy += s->yy - s->y * s->y / s->w;
  n->points += s->points;
  n->segments++;
  for (int a = 0; a < s->k; a++) {
    n->r[a] += s->xy[a] - s->x[a] * s->y / s->w;
    for (int b = 0; b < s->k; b++) {
      n->m[a][b] += s->xx[a][b] - s->x[a] * s->x[b] / s->w;
    }
  }
}

// Solves m theta = r by Gauss-Jordan elimination, the inverse of m alongside. A regressor whose
// pivot (the share of it the ones before do not give, times its own sum of squares) is below
// `collinear` of its sum of squares or below least_spread is dropped: its coefficient and its row
// of the inverse are 0. own[a] is that share. Returns a bit for each regressor kept.
unsigned solve(const normal_sums *n, int k, double *theta, double (*inverse)[most_regressors],
               double *own) {
  double a[most_regressors][2 * most_regressors] = {};
  for (int i = 0; i < k; i++) {
    for (int j = 0; j < k; j++) {
      a[i][j] = n->m[i][j];
    }
    a[i][k + i] = 1;
  }
  unsigned kept = 0;
  for (int p = 0; p < k; p++) {
    own[p] = n->m[p][p] > 0 ? a[p][p] / n->m[p][p] : 0;
    if (!(own[p] > collinear) || !(a[p][p] > least_spread)) {
      for (int j = 0; j < 2 * k; j++) {
        a[p][j] = 0;
      }
      for (int i = 0; i < k; i++) {
        a[i][p] = 0;
      }
      continue;
    }
    kept |= 1u << p;
    const double pivot = a[p][p];
    for (int j = 0; j < 2 * k; j++) {
      a[p][j] /= pivot;
    }
    for (int i = 0; i < k; i++) {
      const double factor = a[i][p];
      for (int j = 0; i != p && j < 2 * k; j++) {
        a[i][j] -= factor * a[p][j];
      }
    }
  }
  for (int i = 0; i < k; i++) {
    theta[i] = 0;
    for (int j = 0; j < k; j++) {
      inverse[i][j] = a[i][k + j];
      theta[i] += inverse[i][j] * n->r[j];
    }
  }
  return kept;
}

int kept_count(unsigned mask) {
  return static_cast<int>((mask & 1) + (mask >> 1 & 1) + (mask >> 2 & 1));
}

// Sums of segment [first, end) under the frame's model, and the index at which the next
// segment begins.
int sum_segment(const fit_frame *f, int first, segment_sums *s) {
  const drift_point *p = f->history->points;
  double x[most_regressors];
  start_segment(s, x, regressors(f, first, x), p[first].offset);
  int i = first;
  for (; i < f->history->count && p[i].segment == p[first].segment; i++) {
    regressors(f, i, x);
    add_point(s, x, p[i].offset, point_weight(f, i));
  }
  return i;
}

struct line_fit {
  int k;
  unsigned kept;
  double theta[most_regressors], inverse[most_regressors][most_regressors];
  double own[most_regressors];
  double variance;     // of one point of weight 1, s^2
  double measured;     // seconds, the spans of the segments with weight
  double weight, age;  // the weights' sum and their weighted age, days
  int points, segments;
};

double residual(const fit_frame *f, const line_fit *l, const segment_sums *s, int i) {
  double x[most_regressors];
  regressors(f, i, x);
  return f->history->points[i].offset - segment_prediction(s, l->theta, x);
}

// The weighted squared residuals of the whole fit.
double residual_squares(const fit_frame *f, const line_fit *l) {
  double sum = 0;
  for (int first = f->first; first < f->history->count;) {
    segment_sums s;
    const int end = sum_segment(f, first, &s);
    for (int i = first; i < end && s.w > 0; i++) {
      const double r = residual(f, l, &s, i);
      sum += point_weight(f, i) * r * r;
    }
    first = end;
  }
  return sum;
}

// One weighted fit of the frame's model over the points not set aside. False when not even a
// rate is determined.
bool fit_line(const fit_frame *f, line_fit *l) {
  const drift_point *p = f->history->points;
  *l = {};
  normal_sums n = {};
  for (int first = f->first; first < f->history->count;) {
    segment_sums s;
    const int end = sum_segment(f, first, &s);
    l->k = s.k;
    // A segment so old that its weight is gone adds nothing, not even to the time measured.
    if (s.w > 0) {
      l->measured += p[end - 1].at - p[first].at;
      l->segments++;
      add_centred(&n, &s);
    }
    for (int i = first; i < end; i++) {
      const double w = point_weight(f, i);
      l->points += w > 0;
      l->weight += w;
      l->age -= w * f->u[i];
    }
    first = end;
  }
  l->kept = solve(&n, l->k, l->theta, l->inverse, l->own);
  if (!(l->kept & 1)) {
    return false;
  }
  const int parameters = l->segments + kept_count(l->kept);
  l->variance = read_noise_seconds * read_noise_seconds;
  if (l->points > parameters) {
    const double fitted = residual_squares(f, l) / (l->points - parameters);
    if (fitted > l->variance) {
      l->variance = fitted;
    }
  }
  return true;
}

// Rates and trend from the sums of the points so far, as the fit would keep them: a trend that
// is not significant there is left out, as fit_drift_with leaves it out. False when not even
// a rate is determined.
bool predicting_solve(const fit_frame *f, const normal_sums *n, int k, double *theta) {
  double inverse[most_regressors][most_regressors];
  double own[most_regressors];
  const unsigned kept = solve(n, k, theta, inverse, own);
  if (!(kept & 1)) {
    return false;
  }
  if (!f->model.trend || f->options->trend == trend_rule::always) {
    return true;
  }
  double squares = n->yy;
  for (int a = 0; a < k; a++) {
    squares -= theta[a] * n->r[a];
  }
  const int free = n->points - n->segments - kept_count(kept);
  double variance = read_noise_seconds * read_noise_seconds;
  if (free > 0 && squares / free > variance) {
    variance = squares / free;
  }
  const int t = k - 1;
  if ((kept >> t & 1) &&
      fabs(theta[t]) >= trend_significance * square_root(variance * inverse[t][t])) {
    return true;
  }
  solve(n, k - 1, theta, inverse, own);
  theta[t] = 0;
  return true;
}

// The gap group (see past_miss_groups) of a gap of `days`.
int gap_group(double days) {
  int group = 0;
  double edge = 2.0 / 24;
  while (group < past_miss_groups - 1 && days >= edge) {
    group++;
    edge *= 2;
  }
  return group;
}

// How well the frame's model predicts the history's own past: each point predicted from the
// points before it (where its segment has one and they measure min_measured_seconds), the
// squared errors weighed by the standard weights. One pass: the sums grow point by point.
// With `misses`, the errors of the points in the fit are kept there by their gap as well,
// except across time off before the points so far measured off_measured_days of it: a fit
// that had not seen the device off stated the off rate's prior with it, and a fit that has
// seen it no longer misses that way.
double past_prediction_error(const fit_frame *f, drift_estimate *misses = nullptr) {
  const drift_point *p = f->history->points;
  normal_sums closed = {};  // the segments before the current one
  segment_sums current = {};
  double closed_measured = 0;
  double segment_start = 0;
  double off_seen = 0;  // days off between points of one segment so far
  double error = 0;
  for (int j = f->first; j < f->history->count; j++) {
    double x[most_regressors];
    const int k = regressors(f, j, x);
    if (j == f->first || p[j].segment != p[j - 1].segment) {
      if (current.w > 0) {
        add_centred(&closed, &current);
        closed_measured += p[j - 1].at - segment_start;
      }
      start_segment(&current, x, k, p[j].offset);
      segment_start = p[j].at;
    } else if (current.w > 0 &&
               closed_measured + p[j - 1].at - segment_start >= min_measured_seconds) {
      normal_sums n = closed;
      add_centred(&n, &current);
      double theta[most_regressors];
      if (predicting_solve(f, &n, k, theta)) {
        const double e = p[j].offset - segment_prediction(&current, theta, x);
        const double w = age_weight(f->u[j], forgetting_seconds);
        error += w * e * e;
        const double gap = f->u[j] - f->u[j - 1];
        const bool off_known = off_seen >= off_measured_days || !(f->off[j] > f->off[j - 1]);
        // Finite: offsets within largest_value, over gaps of an hour or more.
        if (misses && !f->set_aside[j] && gap >= 1.0 / 24 && off_known) {
          const int g = gap_group(gap);
          misses->past_miss[g] += w * e * e / (gap * gap);
          misses->past_miss_weight[g] += w;
        }
      }
    }
    if (j > f->first && p[j].segment == p[j - 1].segment) {
      off_seen += f->off[j] - f->off[j - 1];
    }
    add_point(&current, x, p[j].offset, point_weight(f, j));
  }
  return error;
}

// The median of values[0..count), which it sorts.
double median(double *values, int count) {
  for (int i = 1; i < count; i++) {
    const double v = values[i];
    int j = i;
    for (; j > 0 && values[j - 1] > v; j--) {
      values[j] = values[j - 1];
    }
    values[j] = v;
  }
  if (count == 0) {
    return 0;
  }
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

// Sets aside the point furthest from the fit when it lies beyond outlier_sigmas of the
// residuals' robust spread (their median, so that the late reads themselves do not widen it)
// and beyond the floor: a read held up between the tick and the clock reading. Only points of
// segments with another point in the fit are candidates (a lone point lies on its own line).
// True when one was set aside.
bool set_aside_late_read(fit_frame *f, const line_fit *l) {
  double magnitude[drift_history_capacity];
  int index[drift_history_capacity];
  int count = 0;
  for (int first = f->first; first < f->history->count;) {
    segment_sums s;
    const int end = sum_segment(f, first, &s);
    int in_fit = 0;
    for (int i = first; i < end; i++) {
      in_fit += point_weight(f, i) > 0;
    }
    for (int i = first; i < end && in_fit > 1; i++) {
      if (!(point_weight(f, i) > 0)) {
        continue;
      }
      magnitude[count] = fabs(residual(f, l, &s, i));
      index[count++] = i;
    }
    first = end;
  }
  int worst = -1;
  double limit = 0;
  for (int k = 0; k < count; k++) {
    if (worst < 0 || magnitude[k] > limit) {
      worst = index[k];
      limit = magnitude[k];
    }
  }
  const double largest = limit;
  // 1.4826 x the median absolute residual estimates the sigma of normal residuals.
  limit = outlier_sigmas * 1.4826 * median(magnitude, count);
  if (limit < outlier_floor_seconds) {
    limit = outlier_floor_seconds;
  }
  if (worst < 0 || !(largest > limit)) {
    return false;
  }
  f->set_aside[worst] = true;
  return true;
}

int newest_segment_start(const drift_history *history) {
  int i = history->count - 1;
  while (i > 0 && history->points[i - 1].segment == history->points[i].segment) {
    i--;
  }
  return i;
}

// Whether the fit's two rates are told apart: the off time is not collinear with the up time
// and the rates differ by more than rates_significance sigmas of their difference.
bool rates_apart(const line_fit *l) {
  if (!(l->kept & 2) || l->own[1] < on_off_independence) {
    return false;
  }
  const double d = l->theta[0] - l->theta[1];
  const double v = l->variance * (l->inverse[0][0] + l->inverse[1][1] - 2 * l->inverse[0][1]);
  return fabs(d) > rates_significance * square_root(v);
}

bool trend_significant(const line_fit *l) {
  const int t = l->k - 1;
  return (l->kept >> t & 1) &&
         fabs(l->theta[t]) >= trend_significance * square_root(l->variance * l->inverse[t][t]);
}

// Chooses the model (the weights, a trend or none, one rate or two) by how well it predicts
// the history's own past. The standing model comes first: ten days' weights, the trend where
// the rule asks for one (as significant), one rate; another replaces it only when it predicts
// the past better by past_prediction_margin, so a trend goes where no trend predicts better,
// and a second rate comes in where it predicts better.
void choose_model(fit_frame *f) {
  const drift_fit_options *o = f->options;
  const double fixed[] = {o->forgetting_seconds};
  const double *forgettings = o->choose_forgetting ? forgetting_choices : fixed;
  const int forgetting_count =
      o->choose_forgetting ? static_cast<int>(sizeof forgetting_choices / sizeof(double)) : 1;
  const bool trend_wanted = o->trend != trend_rule::never;
  const bool trend_optional = o->trend == trend_rule::when_it_helps;
  fit_model best = {forgettings[0], trend_wanted, false};
  double best_error = -1;
  for (int i = 0; i < forgetting_count; i++) {
    weigh_points(f, forgettings[i]);
    for (int trend = trend_wanted; trend >= (trend_optional ? 0 : trend_wanted); trend--) {
      for (int two = 0; two <= (o->two_rates ? 1 : 0); two++) {
        f->model = {forgettings[i], trend != 0, two != 0};
        line_fit l;
        if (two && !(fit_line(f, &l) && (l.kept & 2) && l.own[1] >= on_off_independence)) {
          continue;
        }
        const double error = past_prediction_error(f);
        if (best_error < 0 || error < (1 - past_prediction_margin) * best_error) {
          best = f->model;
          best_error = error;
        }
      }
    }
  }
  f->model = best;
  weigh_points(f, best.forgetting);
}

bool estimate_finite(const drift_estimate *e) {
  bool finite = isfinite(e->offset) && isfinite(e->drift_on) && isfinite(e->drift_off) &&
                isfinite(e->drift) && isfinite(e->trend) && isfinite(e->sigma) &&
                isfinite(e->scatter);
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      finite = finite && isfinite(e->covariance[i][j]);
    }
  }
  return finite;
}

// How the offset u days from the reference depends on the trend: u^2/2 while the trend goes
// on, then linearly with the drift reached at the horizon (either way: a drifter that shows a
// time long before the reference is not reckoned along a parabola).
double trend_factor(const drift_estimate *e, double u) {
  const double h = e->trend_horizon;
  const double a = fabs(u);
  return a <= h ? u * u / 2 : h * a - h * h / 2;
}

// The share of the weighed intervals during which the device was up, and the weighed days
// off within segments.
double on_fraction(const fit_frame *f, double *off_within) {
  double up = 0;
  double all = 0;
  *off_within = 0;
  for (int i = f->first + 1; i < f->history->count; i++) {
    up += f->weight[i] * (f->on[i] - f->on[i - 1]);
    all += f->weight[i] * (f->u[i] - f->u[i - 1]);
    if (f->history->points[i].segment == f->history->points[i - 1].segment) {
      *off_within += point_weight(f, i) * (f->off[i] - f->off[i - 1]);
    }
  }
  return all > 0 ? up / all : 1;
}

// Fills the estimate from the final fit: the newest segment's offset, the rates and the trend
// at the reference, and their covariance.
bool fill_estimate(const fit_frame *f, const line_fit *l, drift_estimate *out) {
  segment_sums s;
  sum_segment(f, newest_segment_start(f->history), &s);
  if (!(s.w > 0)) {
    return false;
  }
  const double zero[most_regressors] = {};
  out->offset = segment_prediction(&s, l->theta, zero);
  // Where each of (drift_on, drift_off, trend) is among the fit's coefficients; -1: not fitted.
  const int two = f->model.two_rates;
  const int at[3] = {0, two, f->model.trend ? l->k - 1 : -1};
  out->drift_on = l->theta[0];
  out->drift_off = l->theta[two];
  out->trend = at[2] < 0 ? 0 : l->theta[at[2]];
  out->rates_told_apart = two != 0;
  // The offset at the reference is the segment's mean less theta times the mean regressors.
  double mean[most_regressors];
  double c_mean[most_regressors] = {};  // covariance of theta times the mean
  for (int a = 0; a < l->k; a++) {
    mean[a] = s.x0[a] + s.x[a] / s.w;
  }
  double offset_variance = l->variance / s.w;
  for (int a = 0; a < l->k; a++) {
    c_mean[a] = 0;
    for (int b = 0; b < l->k; b++) {
      c_mean[a] += l->variance * l->inverse[a][b] * mean[b];
    }
    offset_variance += mean[a] * c_mean[a];
  }
  double(*cov)[4] = out->covariance;
  cov[0][0] = offset_variance;
  for (int i = 0; i < 3; i++) {
    cov[0][i + 1] = cov[i + 1][0] = at[i] < 0 ? 0 : -c_mean[at[i]];
    for (int j = 0; j < 3; j++) {
      cov[i + 1][j + 1] = at[i] < 0 || at[j] < 0 ? 0 : l->variance * l->inverse[at[i]][at[j]];
    }
  }
  double off_within;
  const double share = on_fraction(f, &off_within);
  if (!two && off_within < off_measured_days) {
    cov[2][2] += off_rate_prior_per_day * off_rate_prior_per_day;
  }
  out->on_fraction = share;
  out->drift = share * out->drift_on + (1 - share) * out->drift_off;
  out->sigma = square_root(share * share * cov[1][1] + 2 * share * (1 - share) * cov[1][2] +
                           (1 - share) * (1 - share) * cov[2][2]);
  out->scatter = square_root(l->variance);
  out->forgetting = f->model.forgetting;
  // A trend goes on no further ahead than half as far again as the measurements it was fitted
  // over reach back (their weighted mean age): one day's temperature cycle is no trend for
  // the next ten days, while a season seen over two visits ten days apart goes on to the next.
  const double reach = 1.5 * (l->weight > 0 ? l->age / l->weight : 0);
  const double horizon = f->options->trend_horizon_days;
  out->trend_horizon = reach < horizon ? reach : horizon;
  out->wander = f->options->wander_per_day;
  return true;
}

// Variance of the offset that one reading shows u days after the reference, `on` of them up:
// the fit's own uncertainty there, the scatter of one point about the fit (a read's noise and
// whatever of the drift the line does not follow, such as a day's temperature cycle) and the
// drift's wander since the reference.
double prediction_variance(const drift_estimate *e, double u, double on) {
  const double g[4] = {1, on, u - on, trend_factor(e, u)};
  double variance = e->scatter * e->scatter;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      variance += g[i] * e->covariance[i][j] * g[j];
    }
  }
  const double age = fabs(u);
  variance += e->wander * age * age * age / 3;
  double squares = 0;
  double weight = 0;
  for (int group = gap_group(age / 2); group < past_miss_groups; group++) {
    squares += e->past_miss[group];
    weight += e->past_miss_weight[group];
  }
  const double missed = weight > 0 ? squares / weight * age * age : 0;
  return missed > variance ? missed : variance;
}

// Of the u days after the reference, the days up: `up` seconds, all of them when not known.
double days_up(double u, double up) {
  if (!(up >= 0) || !(u > 0)) {
    return u;
  }
  const double d = up / seconds_per_day;
  return d < u ? d : u;
}

}  // namespace

const drift_fit_options drift_fit_defaults = {
    forgetting_seconds,  true, trend_rule::when_it_helps, true, false, trend_horizon_days,
    drift_wander_per_day};

bool history_valid(const drift_history *history) {
  if (history->count < 0 || history->count > drift_history_capacity) {
    return false;
  }
  for (int i = 0; i < history->count; i++) {
    const drift_point *p = &history->points[i];
    if (!finite_within(p->at) || !finite_within(p->offset) || !finite_within(p->up)) {
      return false;
    }
    if (i > 0 && (p->at <= p[-1].at || p->segment < p[-1].segment)) {
      return false;
    }
  }
  return true;
}

int history_newest_segment(const drift_history *history) {
  if (history->count <= 0 || history->count > drift_history_capacity) {
    return -1;
  }
  return history->points[history->count - 1].segment;
}

bool history_add(drift_history *history, const drift_point *point) {
  if (!finite_within(point->at) || !finite_within(point->offset) || !finite_within(point->up)) {
    return false;
  }
  if (history->count < 0 || history->count > drift_history_capacity) {
    return false;
  }
  if (history->count > 0) {
    const drift_point *newest = &history->points[history->count - 1];
    if (point->at <= newest->at || point->segment < newest->segment) {
      return false;
    }
  }
  if (history->count == drift_history_capacity) {
    thin(history);
  }
  history->points[history->count++] = *point;
  return true;
}

void fit_drift_with(const drift_history *history, const drift_fit_options *options,
                    drift_estimate *out) {
  *out = {};
  if (!history_valid(history) || history->count < 1) {
    return;
  }
  static_assert(sizeof(fit_frame) < 6144, "the frame lives on the stack");
  fit_frame f = {};
  f.history = history;
  f.options = options;
  f.reference = history->points[history->count - 1].at;
  if (options->newest_segment_only) {
    f.first = newest_segment_start(history);
  }
  out->segment = history->points[history->count - 1].segment;
  out->reference = f.reference;
  place_points(&f);
  choose_model(&f);

  line_fit l;
  if (!fit_line(&f, &l)) {
    return;
  }
  out->measured = l.measured;
  for (int pass = 0; pass < max_late_reads && set_aside_late_read(&f, &l); pass++) {
    if (!fit_line(&f, &l)) {
      return;
    }
  }
  // A model chosen for its past is still refitted plainer where its extra terms are noise.
  if (f.model.two_rates && !rates_apart(&l)) {
    f.model.two_rates = false;
    fit_line(&f, &l);
  }
  if (f.model.trend && options->trend != trend_rule::always &&
      (!trend_significant(&l) || -f.u[f.first] < trend_least_span_days)) {
    f.model.trend = false;
    fit_line(&f, &l);
  }
  past_prediction_error(&f, out);
  if (!fill_estimate(&f, &l, out) || !estimate_finite(out)) {
    *out = {};
    return;
  }
  out->fitted = true;
  out->usable = out->measured >= min_measured_seconds && fabs(out->drift_on) <= max_drift_per_day &&
                fabs(out->drift_off) <= max_drift_per_day;
}

void fit_drift(const drift_history *history, drift_estimate *out) {
  fit_drift_with(history, &drift_fit_defaults, out);
}

bool predict_offset(const drift_estimate *estimate, double t, double up, double *offset,
                    double *sigma) {
  if (!estimate->fitted || !finite_within(t)) {
    return false;
  }
  const double u = (t - estimate->reference) / seconds_per_day;
  const double on = days_up(u, up);
  *offset = estimate->offset + estimate->drift_on * on + estimate->drift_off * (u - on) +
            estimate->trend * trend_factor(estimate, u);
  *sigma = square_root(prediction_variance(estimate, u, on));
  return isfinite(*offset) && isfinite(*sigma);
}

bool reckon_true_time(const drift_estimate *estimate, double drifter_time, double up,
                      double *true_time, double *sigma) {
  if (!estimate->fitted || !finite_within(drifter_time)) {
    return false;
  }
  // The drifter shows t + offset(t) at true time t: a fixed point, found in a few steps as the
  // offset changes by less than a thousandth of a change in t.
  double t = drifter_time - estimate->offset;
  double offset = 0;
  for (int i = 0; i < 4; i++) {
    if (!predict_offset(estimate, t, up, &offset, sigma)) {
      return false;
    }
    t = drifter_time - offset;
  }
  *true_time = t;
  return finite_within(t);
}

bool course_deviation(const drift_estimate *estimate, const drift_point *point, double *residual,
                      double *allowed) {
  if (!finite_within(point->offset)) {
    return false;
  }
  double offset;
  double sigma;
  if (!predict_offset(estimate, point->at, point->up, &offset, &sigma)) {
    return false;
  }
  *residual = point->offset - offset;
  *allowed = foreign_write_sigmas * sigma + foreign_write_floor_seconds;
  return true;
}

bool is_foreign_write(const drift_estimate *estimate, const drift_point *point) {
  double residual;
  double allowed;
  if (point->segment != estimate->segment) {
    return false;
  }
  if (!course_deviation(estimate, point, &residual, &allowed)) {
    return false;
  }
  return fabs(residual) > allowed;
}

bool master_agrees(const drift_estimate *estimate, double drifter_time, double master_time,
                   double up) {
  if (!estimate->fitted) {
    return true;
  }
  if (!finite_within(master_time)) {
    return false;
  }
  double true_time;
  double sigma;
  if (!reckon_true_time(estimate, drifter_time, up, &true_time, &sigma)) {
    return true;
  }
  return fabs(master_time - true_time) <=
         foreign_write_sigmas * sigma + foreign_write_floor_seconds;
}
