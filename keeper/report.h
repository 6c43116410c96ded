// The keeper's messages: one line each on standard error, prefixed with the
// program's name, and the same line in the system log (syslog(3), facility
// daemon, at the level's severity), so that a boot script's or cron's run is
// kept where logs are read. Where standard error already is the journal
// (systemd names its stream in JOURNAL_STREAM), the line goes there alone,
// with the journal's "<N>" severity prefix, so that it is kept once.
#pragma once

constexpr const char *keeper_name = "clockdrift-keeper";

// How much a message matters, as the system log ranks it: a refused clock or a
// failed set is a warning or an error, a normal set a notice, what changes
// nothing info. Info lines are logged too (LOG_INFO: kept by a default syslog
// configuration, hidden by a journal view of notices and above).
enum class report_level { error, warning, notice, info };

// "clockdrift-keeper: " followed by the formatted message and a newline.
void report_at(report_level level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The same at report_level::notice.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Formatted text to descriptor `fd` in one write (status and the usage on
// standard output); cut at 2.2 KiB.
void print_text(int fd, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Whether descriptor `fd` is the stream `journal_stream` names ("DEVICE:INODE"
// in decimal, as systemd sets JOURNAL_STREAM); false for null or a malformed one.
bool is_journal_stream(const char *journal_stream, int fd);

#include <stddef.h>

// "2023-11-14 22:13:20.250 UTC" for seconds since the epoch.
const char *format_utc(double seconds, char *text, size_t size);

// `from` copied into `text`, cut to fit `size` (at least 1); `text`.
const char *copy_cut(const char *from, char *text, size_t size);

// `value` to the microsecond ("%.6f"), without the sign of one that rounds to
// nothing: "-0.250000", "0.000000" for -0.0000004.
const char *format_micro(double value, char *text, size_t size);

// How far the drifter is off: "0.300000 s ahead", "0.250000 s behind". The
// side is judged on the figure as printed, so an offset that rounds to
// nothing (-0.0000004 s, say) reads "0.000000 s ahead".
const char *format_offset(double offset, char *text, size_t size);

// A span in the unit that reads best: "600 s", "3.5 h", "12.0 days".
const char *format_span(double seconds, char *text, size_t size);

// How long ago `seconds` before now was: "just now" under a second, "42 s
// ago", "3.5 h ago"; "42 s from now" for a moment still to come.
const char *format_ago(double seconds, char *text, size_t size);
