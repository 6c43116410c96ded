#include "report.h"

#include <stdarg.h>
#include <stdio.h>

#include "seconds.h"

namespace {

void report_line(report_level level, const char *format, va_list args) {
  (void)level;
  // One buffer and one write, so that lines of two runs never interleave.
  char line[1024];
  int used = snprintf(line, sizeof line, "%s: ", keeper_name);
  vsnprintf(line + used, sizeof line - static_cast<size_t>(used) - 1, format, args);
  fprintf(stderr, "%s\n", line);
}

}  // namespace

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, its format checked by the compiler
void report_at(report_level level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_line(level, format, args);
  va_end(args);
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, its format checked by the compiler
void report(const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_line(report_level::notice, format, args);
  va_end(args);
}

#include <time.h>

const char *format_utc(double seconds, char *text, size_t size) {
  long long whole = static_cast<long long>(seconds);
  if (seconds_as_double(whole) > seconds) {
    --whole;
  }
  int millis = static_cast<int>((seconds - seconds_as_double(whole)) * 1000.0);
  if (millis > 999) {
    millis = 999;
  }
  time_t value = static_cast<time_t>(whole);
  tm broken;
  if (!gmtime_r(&value, &broken)) {
    snprintf(text, size, "%.3f s since 1970", seconds);
    return text;
  }
  snprintf(text, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d UTC", broken.tm_year + 1900,
           broken.tm_mon + 1, broken.tm_mday, broken.tm_hour, broken.tm_min, broken.tm_sec, millis);
  return text;
}
