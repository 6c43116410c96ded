// The simulated kernel's clocks as functions of true time: the oscillator,
// the frequency correction, adjtime's slew, a scenario's slew, and the true
// length of a sleep on the corrected clock.
#include "timekeeping.h"

#include <gtest/gtest.h>
#include <sys/timex.h>

#include <cstdint>

namespace {

constexpr long long second = 1000000000LL;
constexpr long long boot_true = 1700000000 * second;

kernel_clock booted() {
  kernel_clock k = {};
  kernel_boot(&k, boot_true, boot_true, 1000 * second);
  return k;
}

// Parts per million as the record keeps them (1e-9 ppm).
long long nppm(double ppm) { return static_cast<long long>(ppm * 1e9); }

// A small deterministic generator for the clocks tried below.
struct sequence {
  uint64_t state;
  uint64_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 17;
  }
  long long between(long long low, long long high) {
    return low + static_cast<long long>(next() % static_cast<uint64_t>(high - low + 1));
  }
};

}  // namespace

TEST(KernelClock, BootStartsTheClocksAndLeavesTheClockUnsynchronised) {
  kernel_clock k = booted();
  EXPECT_EQ(kernel_wall_ns(&k, boot_true), boot_true);
  EXPECT_EQ(kernel_mono_ns(&k, boot_true + second), 1001 * second);
  EXPECT_EQ(kernel_raw_ns(&k, boot_true + second), 1001 * second);
  EXPECT_EQ(kernel_boottime_ns(&k, boot_true + second), 1001 * second);
  EXPECT_EQ(k.status, STA_UNSYNC);
  EXPECT_EQ(k.tick_us, nominal_tick_us);
  k.ntp_client = 1;
  kernel_boot(&k, boot_true, 0, 1000 * second);
  EXPECT_EQ(k.status, 0);
}

// Each correction against what 1000 s of true time show on the clocks.
TEST(KernelClock, RatesOfTheOscillatorAndTheDiscipline) {
  struct rate_case {
    const char *name;
    double oscillator_ppm;
    long long freq_scaled;
    long long tick_us;
    long long mono_after;  // CLOCK_MONOTONIC after 1000 s, from 1000 s
    long long raw_after;
  };
  const rate_case cases[] = {
      {"exact", 0, 0, 10000, 2000 * second, 2000 * second},
      {"oscillator_fast", 40, 0, 10000, 2000 * second + 40000000, 2000 * second + 40000000},
      {"oscillator_slow", -25, 0, 10000, 2000 * second - 25000000, 2000 * second - 25000000},
      {"corrected", 40, -40 * 65536, 10000, 2000 * second - 1600, 2000 * second + 40000000},
      {"tick_long", 0, 0, 10001, 2000 * second + 100000000, 2000 * second},
      {"frequency_alone", 0, 10 * 65536, 10000, 2000 * second + 10000000, 2000 * second},
  };
  for (const rate_case &c : cases) {
    SCOPED_TRACE(c.name);
    kernel_clock k = booted();
    k.oscillator_nppm = nppm(c.oscillator_ppm);
    k.freq_scaled = c.freq_scaled;
    k.tick_us = c.tick_us;
    EXPECT_NEAR(kernel_mono_ns(&k, boot_true + 1000 * second), c.mono_after, 1);
    EXPECT_NEAR(kernel_raw_ns(&k, boot_true + 1000 * second), c.raw_after, 1);
  }
}

// adjtime's offset is slewed at 500 ppm until it is used up, on the
// monotonic and wall clocks; a new anchor carries what is left.
TEST(KernelClock, AdjtimeSlewsUntilTheOffsetIsUsedUp) {
  for (long long offset : {500000000LL, -500000000LL}) {
    SCOPED_TRACE(offset);
    kernel_clock k = booted();
    k.adjtime_ns = offset;
    EXPECT_EQ(kernel_adjtime_left_ns(&k, boot_true + 500 * second), offset / 2);
    EXPECT_EQ(kernel_wall_ns(&k, boot_true + 500 * second), boot_true + 500 * second + offset / 2);
    kernel_anchor(&k, boot_true + 500 * second);
    EXPECT_EQ(k.adjtime_ns, offset / 2);
    EXPECT_EQ(kernel_mono_ns(&k, boot_true + 2000 * second), 3000 * second + offset);
    EXPECT_EQ(kernel_raw_ns(&k, boot_true + 2000 * second), 3000 * second);
    EXPECT_EQ(kernel_adjtime_left_ns(&k, boot_true + 2000 * second), 0);
  }
}

// A scenario's slew lasts its time and no longer; an anchor after its end
// drops it.
TEST(KernelClock, ScenarioSlewEndsOnTime) {
  kernel_clock k = booted();
  k.slew_nppm = nppm(83333);
  k.slew_until_true_ns = boot_true + 3 * second;
  EXPECT_EQ(kernel_mono_ns(&k, boot_true + 10 * second), 1010 * second + 3 * 83333000);
  kernel_anchor(&k, boot_true + 10 * second);
  EXPECT_EQ(k.slew_until_true_ns, 0);
  EXPECT_EQ(kernel_mono_ns(&k, boot_true + 20 * second), 1020 * second + 3 * 83333000);
}

// A set of the wall clock stops adjtime's slew and leaves the clock
// unsynchronised, as the kernel's ntp_clear; the interval clocks go on.
TEST(KernelClock, SetOfTheWallClock) {
  kernel_clock k = booted();
  k.status = 0;
  k.adjtime_ns = second;
  kernel_set_wall(&k, boot_true + 10 * second, 5 * second);
  EXPECT_EQ(kernel_wall_ns(&k, boot_true + 11 * second), 6 * second);
  EXPECT_EQ(kernel_mono_ns(&k, boot_true + 11 * second), 1011 * second + 10 * second / 2000);
  EXPECT_EQ(k.adjtime_ns, 0);
  EXPECT_EQ(k.status, STA_UNSYNC);
}

// A sleep of a length on CLOCK_MONOTONIC takes the least true time that
// moves the clock that far, within a nanosecond, whatever the corrections
// and slews on the way: never short (a program would wake early).
TEST(KernelClock, SleepLengthOnTheCorrectedClock) {
  sequence random{12345};
  for (int i = 0; i < 20000; ++i) {
    kernel_clock k = booted();
    k.oscillator_nppm = nppm(static_cast<double>(random.between(-10000, 10000)));
    k.freq_scaled = random.between(-max_frequency_scaled, max_frequency_scaled);
    if (random.next() % 2) k.adjtime_ns = random.between(-second, second);
    if (random.next() % 2) {
      k.slew_nppm = nppm(static_cast<double>(random.between(-100000, 100000)));
      k.slew_until_true_ns = boot_true + random.between(1, 10 * second);
    }
    long long t = boot_true + random.between(0, 10 * second);
    long long length = random.between(0, 1000 * second / 1000) * random.between(1, 1000);
    long long taken = kernel_true_for_mono_ns(&k, t, length);
    long long start = kernel_mono_ns(&k, t);
    ASSERT_GE(kernel_mono_ns(&k, t + taken) - start, length) << "case " << i;
    if (taken > 1) {
      ASSERT_LT(kernel_mono_ns(&k, t + taken - 2) - start, length) << "case " << i;
    }
  }
}
