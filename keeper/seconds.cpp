#include "seconds.h"

// Toward zero, as static_cast does, but the halves are the FPU's 32-bit
// conversions: the 64-bit one is a library routine on ARMv7. Exact: the
// high half times 2^32 is a double, and so is what is left below it.
__attribute__((noinline)) long long whole_seconds(double seconds) {
  double size = magnitude(seconds);
  unsigned high = static_cast<unsigned>(size * (1.0 / 4294967296.0));
  unsigned low = static_cast<unsigned>(size - static_cast<double>(high) * 4294967296.0);
  auto whole = static_cast<long long>((static_cast<unsigned long long>(high) << 32) | low);
  return seconds < 0 ? -whole : whole;
}
