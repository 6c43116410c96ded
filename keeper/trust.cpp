#include "trust.h"

#include "seconds.h"

#ifndef KEEPER_BUILD_TIME
#error "the build passes KEEPER_BUILD_TIME"
#endif
const double keeper_build_time = KEEPER_BUILD_TIME;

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

time_bounds bounds_for(double build_time, double certain_at) {
  double earliest = certain_at > build_time ? certain_at : build_time;
  return {earliest, earliest + plausible_span_seconds};
}

bound_verdict judge_bounds(const time_bounds *bounds, double build_time, double time) {
  if (time < build_time) {
    return bound_verdict::before_build;
  }
  if (time < bounds->earliest) {
    return bound_verdict::before_certain;
  }
  if (time > bounds->latest) {
    return bound_verdict::beyond_span;
  }
  return bound_verdict::within;
}

double agreement_allowed(const time_claim *a, const time_claim *b) {
  return agreement_sigmas * (a->sigma + b->sigma) + agreement_floor_seconds;
}

bool claims_agree(const time_claim *a, const time_claim *b) {
  return a->known && b->known && magnitude(a->time - b->time) <= agreement_allowed(a, b);
}
