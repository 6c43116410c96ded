#include "trust.h"

namespace {

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int month, int year) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 1 && leap_year(year) ? 29 : days[month];
}

}  // namespace

bool rtc_fields_possible(const rtc_time *t) {
  // Years 1970 to 9999, what an RTC and the keeper's arithmetic hold.
  if (t->tm_year < 70 || t->tm_year > 9999 - 1900) return false;
  if (t->tm_mon < 0 || t->tm_mon > 11) return false;
  if (t->tm_mday < 1 || t->tm_mday > days_in_month(t->tm_mon, t->tm_year + 1900)) return false;
  return t->tm_hour >= 0 && t->tm_hour <= 23 && t->tm_min >= 0 && t->tm_min <= 59 &&
         t->tm_sec >= 0 && t->tm_sec <= 59;
}

int judge_master(const master_evidence *e, const drift_history *history,
                 const drift_estimate *estimate) {
  if (!rtc_fields_possible(e->reading)) return master_impossible;
  if (e->master_time < earliest_believable_time) return master_too_early;
  if (history->count > 0 &&
      static_cast<double>(e->master_time) < history->points[history->count - 1].at) {
    return master_before_measurement;
  }
  if (e->drifter_read && e->drifter_known && estimate->usable &&
      !master_agrees(estimate, e->drifter_time, static_cast<double>(e->master_time))) {
    double off = e->offset < 0 ? -e->offset : e->offset;
    if (off > foreign_write_match_seconds) return master_contradicts_drifter;
  }
  return master_trusted;
}

bool drifter_before_last_measurement(const drift_history *history, double drifter_time) {
  if (history->count == 0) return false;
  const drift_point *newest = &history->points[history->count - 1];
  return drifter_time < newest->at + newest->offset - 1.0;
}
