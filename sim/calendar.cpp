/*
 * Converts between calendar fields, epoch seconds and decimal text using integers only, so no
 * precision is lost to floating point. Both signed parsers share parse_decimal_seconds, which
 * keeps sign and magnitude apart, and each then combines them in its own form. The floor helpers
 * carry the date arithmetic and the time formatting across zero.
 */
#include "calendar.h"

#include <linux/rtc.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

long long floor_div(long long a, long long b) {
  long long q = a / b;
  // C++ division truncates towards zero, so an inexact quotient of mixed signs is one too high: -1
  // by 1000000000 gives 0, corrected to -1, and floor_mod then gives 999999999. b must not be 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

long long floor_mod(long long a, long long b) { return a - floor_div(a, b) * b; }

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end, where it shifts no later month.
  y -= m <= 2;
  long long era = floor_div(y, 400);
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The 153/5 term yields the days before each month counted from March: 0 for March, 31 for
  // April, 61 for May.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 the era is 4 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool leap_year(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool valid_rtc_time(const rtc_time *t) {
  static const int days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes the table below. Week day and year day are not
  // examined.
  if (t->tm_year < 70 || t->tm_mon < 0 || t->tm_mon > 11 || t->tm_mday < 1) return false;
  long long year = 1900LL + t->tm_year;
  int month_days = days_in_month[t->tm_mon] + (t->tm_mon == 1 && leap_year(year) ? 1 : 0);
  return t->tm_mday <= month_days && t->tm_hour >= 0 && t->tm_hour <= 23 && t->tm_min >= 0 &&
         t->tm_min <= 59 && t->tm_sec >= 0 && t->tm_sec <= 59;
}

long long rtc_time_seconds(const rtc_time *t) {
  long long days = days_from_civil(1900LL + t->tm_year, static_cast<unsigned>(t->tm_mon + 1),
                                   static_cast<unsigned>(t->tm_mday));
  return days * 86400 + t->tm_hour * 3600LL + t->tm_min * 60LL + t->tm_sec;
}

void seconds_to_rtc_time(long long seconds, rtc_time *out) {
  time_t t = static_cast<time_t>(seconds);
  tm broken;
  memset(&broken, 0, sizeof broken);
  gmtime_r(&t, &broken);
  out->tm_sec = broken.tm_sec;
  out->tm_min = broken.tm_min;
  out->tm_hour = broken.tm_hour;
  out->tm_mday = broken.tm_mday;
  out->tm_mon = broken.tm_mon;
  out->tm_year = broken.tm_year;
  out->tm_wday = broken.tm_wday;
  out->tm_yday = broken.tm_yday;
  out->tm_isdst = 0;
}

bool parse_decimal_seconds(const char *text, long long max_whole, bool *negative, long long *whole,
                           long long *fraction) {
  *negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (*text < '0' || *text > '9') return false;
  *whole = 0;
  *fraction = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    *whole = *whole * 10 + (*text - '0');
    // Checked after each digit, so whole never grows past ten times max_whole plus 9 and cannot
    // overflow with the limits passed here.
    if (*whole > max_whole) return false;
  }
  if (*text == '.') {
    // Digits past the ninth are still consumed, or the end-of-text check would refuse them.
    for (++text; *text >= '0' && *text <= '9'; ++text)
      if (digits < 9) *fraction = *fraction * 10 + (*text - '0'), ++digits;
  }
  if (*text) return false;
  // Scales to nanoseconds: ".25" has given 25 from two digits, and seven more factors of ten make
  // 250000000.
  for (; digits < 9; ++digits) *fraction *= 10;
  return true;
}

bool parse_seconds_ns(const char *text, long long *ns) {
  bool negative;
  long long whole, fraction;
  // The limit leaves room for a full fraction: 9223372035999999999 still fits a long long.
  if (!parse_decimal_seconds(text, 9223372035LL, &negative, &whole, &fraction)) return false;
  long long value = whole * nanos_per_second + fraction;
  *ns = negative ? -value : value;
  return true;
}

bool parse_seconds_split(const char *text, long long *seconds, long long *frac_ns) {
  bool negative;
  long long whole, fraction;
  if (!parse_decimal_seconds(text, 100000000000000LL, &negative, &whole, &fraction)) return false;
  // A negative value borrows a second to keep the fraction non-negative: "-3.25" becomes -4 and
  // 750000000, "-3" stays -3 and 0.
  if (!negative) {
    *seconds = whole;
    *frac_ns = fraction;
  } else {
    *seconds = -whole - (fraction > 0 ? 1 : 0);
    *frac_ns = fraction > 0 ? nanos_per_second - fraction : 0;
  }
  return true;
}

bool parse_count(const char *text, long long max, long long *value) {
  if (*text < '0' || *text > '9') return false;
  long long v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    if (v > max) return false;
  }
  // Empty text, signs and trailing characters are refused, and value is written only on success.
  if (*text) return false;
  *value = v;
  return true;
}

const char *format_ns(long long ns, char *buf, size_t size) {
  long long whole = floor_div(ns, nanos_per_second);
  long long micros = floor_mod(ns, nanos_per_second) / 1000;
  snprintf(buf, size, "%lld.%06lld", whole, micros);
  return buf;
}

const char *format_delta_ns(long long ns, char *buf, size_t size) {
  // Negating as unsigned is defined even for the lowest long long. The sign is printed apart from
  // the magnitude, so a quarter second below zero reads "-0.250000".
  unsigned long long magnitude =
      ns < 0 ? 0ULL - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
  snprintf(buf, size, "%s%llu.%06llu", ns < 0 ? "-" : "", magnitude / 1000000000ULL,
           magnitude % 1000000000ULL / 1000);
  return buf;
}
