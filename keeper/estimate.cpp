// The drift fit: weighted least squares of offset against time, one intercept per segment, the
// drift (and optionally its trend) shared by all segments.
//
// Times are taken in days before the newest point (u <= 0), so the drift comes out in seconds
// a day and the sums stay well scaled. Within each segment the regressors u and u^2/2 are
// centred on the segment's weighted means; that removes the segment's intercept, and what is
// left is a 1x1 or 2x2 system for the shared drift and trend.
#include "estimate.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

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

constexpr double seconds_per_day = 86400.0;
// No time or offset of an RTC comes near this (the last second an RTC holds is 2.5e11).
constexpr double largest_value = 1e12;
// Two regressors closer to collinear than this are taken as one: the trend is not fitted.
constexpr double collinear = 1e-9;
// A trend counts as significant beyond this many of its own sigmas.
constexpr double trend_significance = 2.0;
// A point further from the fit than this many sigmas of its scatter, and than the floor, is a
// late read: one in a hundred reads on a busy device is held up by tens of milliseconds.
constexpr double outlier_sigmas = 3.0;
constexpr double outlier_floor_seconds = 2.5 * read_noise_seconds;
// At most this many points of one fit are set aside as late reads, the worst first.
constexpr int max_late_reads = 3;

bool finite_within(double value) { return isfinite(value) && fabs(value) <= largest_value; }

// Whether point i begins or ends its segment.
bool segment_end(const drift_history *history, int i) {
  const drift_point *p = history->points;
  return i == 0 || i == history->count - 1 || p[i - 1].segment != p[i].segment ||
         p[i + 1].segment != p[i].segment;
}

// Drops every second point of the older half that does not begin or end a segment; when there
// is none, the oldest point.
void thin(drift_history *history) {
  const int half = history->count / 2;
  int kept = 0;
  bool drop = false;
  for (int i = 0; i < history->count; i++) {
    bool keep = true;
    if (i < half && !segment_end(history, i)) {
      keep = !drop;
      drop = !drop;
    }
    if (keep) {
      history->points[kept++] = history->points[i];
    }
  }
  if (kept == history->count) {
    for (int i = 1; i < history->count; i++) {
      history->points[i - 1] = history->points[i];
    }
    kept--;
  }
  history->count = kept;
}

// The weighted sums of one segment's points [first, end).
struct segment_sums {
  double weight, u, v, y;
};

double age_weight(double u, const drift_fit_options *options) {
  if (!(options->forgetting_seconds > 0)) {
    return 1;
  }
  return exp_nonpositive(u * seconds_per_day / options->forgetting_seconds);
}

struct fit_frame {
  const drift_history *history;
  const drift_fit_options *options;
  double reference;
  int first;                               // the first point taken into the fit
  bool set_aside[drift_history_capacity];  // read late: left out of the fit
};

double days_before(const fit_frame *f, int i) {
  return (f->history->points[i].at - f->reference) / seconds_per_day;
}

double point_weight(const fit_frame *f, int i) {
  return f->set_aside[i] ? 0 : age_weight(days_before(f, i), f->options);
}

// Sums of segment [first, end), and the index at which the next segment begins.
int sum_segment(const fit_frame *f, int first, segment_sums *s) {
  const drift_point *p = f->history->points;
  *s = {0, 0, 0, 0};
  int i = first;
  for (; i < f->history->count && p[i].segment == p[first].segment; i++) {
    const double u = days_before(f, i);
    const double w = point_weight(f, i);
    s->weight += w;
    s->u += w * u;
    s->v += w * u * u / 2;
    s->y += w * p[i].offset;
  }
  if (s->weight > 0) {
    s->u /= s->weight;
    s->v /= s->weight;
    s->y /= s->weight;
  }
  return i;
}

// The centred normal equations over all segments: m = [uu uv; uv vv], r = [uy vy].
struct normal_sums {
  double uu, uv, vv, uy, vy, measured;
  double weight, age;  // the weights' sum and the weighted mean age, days
  int points, segments;
};

void add_normal_sums(const fit_frame *f, normal_sums *n) {
  const drift_point *p = f->history->points;
  *n = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int first = f->first; first < f->history->count;) {
    segment_sums s;
    const int end = sum_segment(f, first, &s);
    // A segment so old that its weight is gone adds nothing, not even to the time measured.
    if (s.weight > 0) {
      n->measured += p[end - 1].at - p[first].at;
      n->segments++;
    }
    for (int i = first; i < end; i++) {
      const double u = days_before(f, i);
      const double w = point_weight(f, i);
      if (!(w > 0)) {
        continue;
      }
      const double du = u - s.u;
      const double dv = u * u / 2 - s.v;
      const double dy = p[i].offset - s.y;
      n->uu += w * du * du;
      n->uv += w * du * dv;
      n->vv += w * dv * dv;
      n->uy += w * du * dy;
      n->vy += w * dv * dy;
      n->weight += w;
      n->age -= w * u;
      n->points++;
    }
    first = end;
  }
}

// Drift b and trend c from the normal sums; cbb, cbc, ccc their covariance per unit variance.
struct line_fit {
  normal_sums n;
  double b, c, cbb, cbc, ccc;
  double variance;  // of one point of weight 1, s^2
};

// False when not even the drift is determined.
bool solve_drift(line_fit *l, bool with_trend) {
  const normal_sums *n = &l->n;
  if (!(n->uu > 0)) {
    return false;
  }
  const double det = n->uu * n->vv - n->uv * n->uv;
  if (with_trend && det > collinear * n->uu * n->vv) {
    l->b = (n->vv * n->uy - n->uv * n->vy) / det;
    l->c = (n->uu * n->vy - n->uv * n->uy) / det;
    l->cbb = n->vv / det;
    l->cbc = -n->uv / det;
    l->ccc = n->uu / det;
    return true;
  }
  l->b = n->uy / n->uu;
  l->c = l->cbc = l->ccc = 0;
  l->cbb = 1 / n->uu;
  return true;
}

// The residual of point i, whose segment's sums are s.
double residual(const fit_frame *f, const line_fit *l, const segment_sums *s, int i) {
  const double u = days_before(f, i);
  const double a = s->y - l->b * s->u - l->c * s->v;
  return f->history->points[i].offset - (a + l->b * u + l->c * u * u / 2);
}

// The weighted squared residuals of the whole fit.
double residual_squares(const fit_frame *f, const line_fit *l) {
  double sum = 0;
  for (int first = f->first; first < f->history->count;) {
    segment_sums s;
    const int end = sum_segment(f, first, &s);
    for (int i = first; i < end; i++) {
      const double r = residual(f, l, &s, i);
      sum += point_weight(f, i) * r * r;
    }
    first = end;
  }
  return sum;
}

// One weighted fit over the points not set aside; the trend is kept as the options say.
bool fit_line(const fit_frame *f, line_fit *l) {
  add_normal_sums(f, &l->n);
  const drift_trend_rule rule = f->options->trend;
  if (!solve_drift(l, rule != trend_never)) {
    return false;
  }
  const int parameters = l->n.segments + (l->ccc > 0 ? 2 : 1);
  l->variance = read_noise_seconds * read_noise_seconds;
  if (l->n.points > parameters) {
    const double fitted = residual_squares(f, l) / (l->n.points - parameters);
    if (fitted > l->variance) {
      l->variance = fitted;
    }
  }
  if (rule == trend_when_significant && l->ccc > 0 &&
      fabs(l->c) < trend_significance * square_root(l->variance * l->ccc)) {
    solve_drift(l, false);
  }
  return true;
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

bool estimate_finite(const drift_estimate *e) {
  bool finite = isfinite(e->offset) && isfinite(e->drift) && isfinite(e->trend) &&
                isfinite(e->sigma) && isfinite(e->scatter);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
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

// Variance of the offset that one reading u days after the reference shows: the fit's own
// uncertainty there, the scatter of one point about the fit (a read's noise and whatever of
// the drift the line does not follow, such as a day's temperature cycle) and the drift's
// wander since the reference.
double prediction_variance(const drift_estimate *e, double u) {
  const double g[3] = {1, u, trend_factor(e, u)};
  double variance = e->scatter * e->scatter;
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      variance += g[i] * e->covariance[i][j] * g[j];
    }
  }
  const double age = fabs(u);
  return variance + e->wander * age * age * age / 3;
}

}  // namespace

const drift_fit_options drift_fit_defaults = {forgetting_seconds, trend_when_significant, false,
                                              trend_horizon_days, drift_wander_per_day};

bool history_valid(const drift_history *history) {
  if (history->count < 0 || history->count > drift_history_capacity) {
    return false;
  }
  for (int i = 0; i < history->count; i++) {
    const drift_point *p = &history->points[i];
    if (!finite_within(p->at) || !finite_within(p->offset)) {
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
  if (!finite_within(point->at) || !finite_within(point->offset)) {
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
  static_assert(sizeof(fit_frame) < 1024, "the frame lives on the stack");
  fit_frame f = {history, options, history->points[history->count - 1].at, 0, {}};
  if (options->newest_segment_only) {
    f.first = newest_segment_start(history);
  }
  out->segment = history->points[history->count - 1].segment;
  out->reference = f.reference;

  line_fit l;
  if (!fit_line(&f, &l)) {
    return;
  }
  out->measured = l.n.measured;
  for (int pass = 0; pass < max_late_reads && set_aside_late_read(&f, &l); pass++) {
    if (!fit_line(&f, &l)) {
      return;
    }
  }

  // The newest segment's intercept at the reference and its covariance with drift and trend.
  segment_sums s;
  sum_segment(&f, newest_segment_start(history), &s);
  if (!(s.weight > 0)) {
    return;
  }
  const double variance = l.variance;
  out->offset = s.y - l.b * s.u - l.c * s.v;
  out->drift = l.b;
  out->trend = l.c;
  // A trend goes on no further ahead than the measurements it was fitted over reach back (their
  // weighted mean age): one day's temperature cycle is no trend for the next ten days.
  const double mean_age = l.n.weight > 0 ? l.n.age / l.n.weight : 0;
  out->trend_horizon =
      mean_age < options->trend_horizon_days ? mean_age : options->trend_horizon_days;
  out->wander = options->wander_per_day;
  out->scatter = square_root(variance);
  double(*cov)[3] = out->covariance;
  cov[1][1] = variance * l.cbb;
  cov[1][2] = cov[2][1] = variance * l.cbc;
  cov[2][2] = variance * l.ccc;
  cov[0][1] = cov[1][0] = -(s.u * cov[1][1] + s.v * cov[1][2]);
  cov[0][2] = cov[2][0] = -(s.u * cov[1][2] + s.v * cov[2][2]);
  cov[0][0] = variance / s.weight + s.u * s.u * cov[1][1] + 2 * s.u * s.v * cov[1][2] +
              s.v * s.v * cov[2][2];
  out->sigma = square_root(cov[1][1]);
  if (!estimate_finite(out)) {
    *out = {};
    return;
  }
  out->fitted = true;
  out->usable = out->measured >= min_measured_seconds && fabs(l.b) <= max_drift_per_day;
}

void fit_drift(const drift_history *history, drift_estimate *out) {
  fit_drift_with(history, &drift_fit_defaults, out);
}

bool predict_offset(const drift_estimate *estimate, double t, double up, double *offset,
                    double *sigma) {
  (void)up;  // one rate for up and off
  if (!estimate->fitted || !finite_within(t)) {
    return false;
  }
  const double u = (t - estimate->reference) / seconds_per_day;
  *offset = estimate->offset + estimate->drift * u + estimate->trend * trend_factor(estimate, u);
  *sigma = square_root(prediction_variance(estimate, u));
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
