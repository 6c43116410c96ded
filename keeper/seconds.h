// The keeper's conversions between seconds and doubles. ARMv7 converts
// 32-bit integers in hardware but 64-bit ones through libgcc's soft-float
// code: both ways go by the two halves (seconds_as_double is the clock
// layer's).
#pragma once

#include "rtc_clock.h"

// The whole seconds of `seconds` toward zero (|seconds| below 2^63), the
// other way by the same halves.
long long whole_seconds(double seconds);

// |x|, without libm.
inline double magnitude(double x) { return x < 0 ? -x : x; }
