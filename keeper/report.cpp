#include "report.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "drift.h"
#include "seconds.h"

namespace {

// The levels are in the order of syslog's severities from LOG_ERR on.
int syslog_priority(report_level level) { return LOG_ERR + static_cast<int>(level); }
static_assert(LOG_ERR + 3 == LOG_INFO, "error, warning, notice, info");

bool log_opened = false;

void report_line(report_level level, const char *format, va_list args) {
  // A format's %m names the error its caller saw, not one of the calls here.
  int error = errno;
  // One buffer and one write, so that lines of two runs never interleave.
  char line[1024];
  int priority = syslog_priority(level);
  // Asked at every line: a run's standard error does not change, and the
  // answer costs one fstat. The journal takes the severity as a "<N>" prefix.
  bool journal = is_journal_stream(getenv("JOURNAL_STREAM"), 2);
  int head = journal ? snprintf(line, sizeof line, "<%d>", priority) : 0;
  int used =
      head + snprintf(line + head, sizeof line - static_cast<size_t>(head), "%s: ", keeper_name);
  // Room is kept for the newline.
  size_t room = sizeof line - static_cast<size_t>(used) - 1;
  errno = error;
  int length = vsnprintf(line + used, room, format, args);
  size_t end = static_cast<size_t>(used) + (length < 0 ? 0
                                            : static_cast<size_t>(length) < room
                                                ? static_cast<size_t>(length)
                                                : room - 1);
  line[end] = '\n';
  (void)!write(2, line, end + 1);
  if (journal) {
    return;
  }
  line[end] = '\0';
  if (!log_opened) {
    // No LOG_CONS: the console is where standard error went already.
    openlog(keeper_name, LOG_PID, LOG_DAEMON);
    log_opened = true;
  }
  syslog(priority, "%s", line + used);
}

}  // namespace

bool is_journal_stream(const char *journal_stream, int fd) {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  int end = 0;
  if (!journal_stream || sscanf(journal_stream, "%llu:%llu%n", &device, &inode, &end) != 2 ||
      journal_stream[end] != '\0') {
    return false;
  }
  struct stat st = {};
  return fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, its format checked by the compiler
void report_at(report_level level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  report_line(level, format, args);
  va_end(args);
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, its format checked by the compiler
void print_text(int fd, const char *format, ...) {
  // Big enough for a line that names one configured path.
  char text[2 * 1024 + 256];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length > 0) {
    (void)!write(
        fd, text,
        static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1);
  }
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
  long long whole = whole_seconds(seconds);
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

const char *copy_cut(const char *from, char *text, size_t size) {
  size_t i = 0;
  for (; i + 1 < size && from[i] != '\0'; ++i) {
    text[i] = from[i];
  }
  text[i] = '\0';
  return text;
}

const char *format_micro(double value, char *text, size_t size) {
  snprintf(text, size, "%.6f", value);
  const char *digits = text[0] == '-' ? text + 1 : text;
  for (const char *p = digits; *p != '\0'; ++p) {
    if (*p != '0' && *p != '.') {
      return text;
    }
  }
  return digits;
}

const char *format_offset(double offset, char *text, size_t size) {
  char figure[48];
  const char *shown = format_micro(offset, figure, sizeof figure);
  bool behind = shown[0] == '-';
  snprintf(text, size, "%s s %s", shown + (behind ? 1 : 0), behind ? "behind" : "ahead");
  return text;
}

const char *format_span(double seconds, char *text, size_t size) {
  double length = magnitude(seconds);
  const char *unit = "s";
  int decimals = 0;
  if (length >= 2.0 * seconds_per_day) {
    length /= seconds_per_day;
    unit = "days";
    decimals = 1;
  } else if (length >= 3600.0) {
    length /= 3600.0;
    unit = "h";
    decimals = 1;
  }
  snprintf(text, size, "%.*f %s", decimals, length, unit);
  return text;
}

const char *format_ago(double seconds, char *text, size_t size) {
  if (magnitude(seconds) < 0.5) {
    return copy_cut("just now", text, size);
  }
  char span[32];
  snprintf(text, size, "%s %s", format_span(seconds, span, sizeof span),
           seconds < 0 ? "from now" : "ago");
  return text;
}
