// Whole seconds (64 bits) as a double. ARMv7 converts 32-bit integers in
// hardware but 64-bit ones through libgcc's soft-float code, which alone
// would take 1.5 KiB of the 32 KiB the keeper may take: the two halves are
// converted apart, exactly for any time an RTC holds.
#pragma once

inline double seconds_as_double(long long seconds) {
  int high = static_cast<int>(seconds >> 32);
  unsigned low = static_cast<unsigned>(seconds & 0xffffffffLL);
  return static_cast<double>(high) * 4294967296.0 + static_cast<double>(low);
}

// The whole seconds of `seconds` toward zero (|seconds| below 2^63), the
// other way by the same halves.
long long whole_seconds(double seconds);

// |x|, without libm.
inline double magnitude(double x) { return x < 0 ? -x : x; }
