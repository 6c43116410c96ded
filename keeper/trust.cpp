#include "trust.h"

#include "seconds.h"

bool rtc_fields_possible(const rtc_time *t) {
  // Years 1970 to 9999, what an RTC and the keeper's arithmetic hold.
  if (t->tm_year < 70 || t->tm_year > 9999 - 1900) {
    return false;
  }
  // A time is one when the calendar gives it back unchanged (the conversion
  // carries a day 0, a 31 April or a second 60 into the next field).
  rtc_time back;
  if (epoch_to_rtc_time(rtc_time_to_epoch(t), &back) != 0) {
    return false;
  }
  return back.tm_year == t->tm_year && back.tm_mon == t->tm_mon && back.tm_mday == t->tm_mday &&
         back.tm_hour == t->tm_hour && back.tm_min == t->tm_min && back.tm_sec == t->tm_sec;
}

int judge_master(const master_evidence *e, const drift_history *history,
                 const drift_estimate *estimate) {
  if (!rtc_fields_possible(e->reading)) {
    return master_impossible;
  }
  if (e->master_time < earliest_believable_time) {
    return master_too_early;
  }
  if (history->count > 0 &&
      seconds_as_double(e->master_time) < history->points[history->count - 1].at) {
    return master_before_measurement;
  }
  if (e->drifter_read && e->drifter_known && estimate->usable &&
      !master_agrees(estimate, e->drifter_time, seconds_as_double(e->master_time), -1.0)) {
    drift_point point = {seconds_as_double(e->master_time), e->offset, estimate->segment};
    double residual = 0.0;
    double allowed = 0.0;
    course_deviation(estimate, &point, &residual, &allowed);
    double off = residual < 0 ? -residual : residual;
    if (off > master_contradiction_seconds) {
      return master_contradicts_drifter;
    }
  }
  return master_trusted;
}

bool drifter_before_last_measurement(const drift_history *history, double drifter_time) {
  if (history->count == 0) {
    return false;
  }
  const drift_point *newest = &history->points[history->count - 1];
  return drifter_time < newest->at + newest->offset - 1.0;
}
