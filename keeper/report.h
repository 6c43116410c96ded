// The keeper's messages: one line each on standard error, prefixed with the
// program's name, so that the journal or syslog (through the unit or the init
// script) shows whose they are.
#pragma once

constexpr const char *keeper_name = "clockdrift-keeper";

// How much a message matters, as the system log ranks it: a refused clock or a
// failed set is a warning or an error, a normal set a notice, what changes
// nothing info.
enum class report_level { error, warning, notice, info };

// "clockdrift-keeper: " followed by the formatted message and a newline.
void report_at(report_level level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The same at report_level::notice.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));

#include <stddef.h>

// "2023-11-14 22:13:20.250 UTC" for seconds since the epoch.
const char *format_utc(double seconds, char *text, size_t size);
