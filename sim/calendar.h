// Calendar and number arithmetic of the device simulator: UTC broken-down
// times as an RTC holds them, seconds since the epoch, and the decimal
// seconds of its configuration and log.
#pragma once

#include <stddef.h>

struct rtc_time;

constexpr long long nanos_per_second = 1000000000LL;

// Division and remainder rounded towards minus infinity (times before 1970,
// negative offsets).
long long floor_div(long long a, long long b);
long long floor_mod(long long a, long long b);

// What the kernel's RTC core accepts for RTC_SET_TIME: a real date from 1970
// on, each field in its range.
bool valid_rtc_time(const rtc_time *t);
// Seconds since the epoch of a broken-down UTC time (fields as valid_rtc_time
// accepts them).
long long rtc_time_seconds(const rtc_time *t);
// The broken-down UTC time of seconds since the epoch, week and year days included.
void seconds_to_rtc_time(long long seconds, rtc_time *out);

// Decimal seconds ("1700000000.25", "-3", "+0.000001"): the sign, and the
// magnitude as whole seconds and nanoseconds (digits past the ninth dropped).
// False for anything else, and for whole seconds above max_whole.
bool parse_decimal_seconds(const char *text, long long max_whole, bool *negative, long long *whole,
                           long long *fraction);
// Decimal seconds as nanoseconds (whole seconds up to 9223372035).
bool parse_seconds_ns(const char *text, long long *ns);
// Decimal seconds as whole seconds and a fraction in [0, 1e9) ns, up to 1e14 s
// either way (far beyond year 9999).
bool parse_seconds_split(const char *text, long long *seconds, long long *frac_ns);
// A whole number from 0 to max, digits only.
bool parse_count(const char *text, long long max, long long *value);

// "S.uuuuuu" text of a nanosecond time (rounded down to the microsecond).
const char *format_ns(long long ns, char *buf, size_t size);
// "[-]S.uuuuuu" text of a nanosecond length of either sign (its magnitude
// rounded down to the microsecond).
const char *format_delta_ns(long long ns, char *buf, size_t size);
