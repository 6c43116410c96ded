// The system clock while up: when it is slewed, when stepped, and the
// frequency error learnt over the raw clock.
#include "discipline.h"

#include <gtest/gtest.h>

namespace {

struct action_case {
  double error;
  clock_action action;
};

TEST(Discipline, SlewOrStep) {
  const action_case cases[] = {
      {0.0, clock_action::leave},    {0.001, clock_action::leave},  {-0.001, clock_action::leave},
      {0.0011, clock_action::slew},  {-0.0011, clock_action::slew}, {0.05, clock_action::slew},
      {0.1, clock_action::slew},     {-0.1, clock_action::slew},    {0.1001, clock_action::step},
      {-0.1001, clock_action::step}, {3600.0, clock_action::step},  {-1e9, clock_action::step},
  };
  for (const action_case &c : cases) EXPECT_EQ(decide_clock_action(c.error), c.action) << c.error;
}

TEST(Discipline, PinnedBounds) {
  EXPECT_EQ(slew_bound_seconds, 0.001);
  EXPECT_EQ(step_bound_seconds, 0.1);
  EXPECT_EQ(frequency_error_limit_ppm, 5.0);
  EXPECT_EQ(max_frequency_ppm, 500.0);
  EXPECT_EQ(max_rate_mismatch, 1e-3);
}

clock_anchor master_at(double reference, double raw) {
  return {anchor_master, 0, reference, raw, read_noise_seconds};
}

keeper_state fresh() {
  keeper_state s;
  initial_keeper_state(&s);
  return s;
}

TEST(Discipline, LearnsTheOscillatorsErrorOverTheRawClock) {
  // The oscillator runs 40 ppm fast: raw time runs 1 + 40e-6 per true second.
  keeper_state s = fresh();
  double error_ppm = 0;
  clock_anchor boot = master_at(1700000000.0, 1000.0);
  EXPECT_EQ(learn_frequency(&s, &boot, &error_ppm), frequency_outcome::anchored);
  EXPECT_FALSE(s.frequency_learnt);
  // Ten minutes on: two reads of 2 ms over 600 s are 6.7 ppm, too uncertain.
  clock_anchor early = master_at(1700000600.0, 1000.0 + 600.0 * (1 + 40e-6));
  EXPECT_EQ(learn_frequency(&s, &early, &error_ppm), frequency_outcome::waiting);
  EXPECT_NEAR(error_ppm, 6.67, 0.01);
  EXPECT_FALSE(s.frequency_learnt);
  // Seventeen minutes on: 3.9 ppm, good enough to start with.
  clock_anchor quarter = master_at(1700001020.0, 1000.0 + 1020.0 * (1 + 40e-6));
  EXPECT_EQ(learn_frequency(&s, &quarter, &error_ppm), frequency_outcome::learnt);
  EXPECT_NEAR(error_ppm, 3.92, 0.01);
  // An hour on it is pinned within 1.2 ppm.
  clock_anchor hour = master_at(1700003600.0, 1000.0 + 3600.0 * (1 + 40e-6));
  EXPECT_EQ(learn_frequency(&s, &hour, &error_ppm), frequency_outcome::learnt);
  EXPECT_TRUE(s.frequency_learnt);
  // REALTIME runs (1 + freq) times raw: true / raw - 1.
  EXPECT_NEAR(s.frequency_ppm, -40.0, 0.01);
  // The anchor stays: the baseline only grows.
  EXPECT_DOUBLE_EQ(s.anchor.reference, 1700000000.0);
}

TEST(Discipline, AnotherBootOrAnotherReferenceStartsANewBaseline) {
  keeper_state s = fresh();
  double error_ppm = 0;
  clock_anchor boot = master_at(1700000000.0, 1000.0);
  learn_frequency(&s, &boot, &error_ppm);
  // Rebooted: the raw clock began again.
  clock_anchor next_day = master_at(1700086400.0, 1000.5);
  EXPECT_EQ(learn_frequency(&s, &next_day, &error_ppm), frequency_outcome::anchored);
  EXPECT_DOUBLE_EQ(s.anchor.raw, 1000.5);
  // A drifter's reckoning is no baseline: the learnt rate would be its own.
  clock_anchor reckoned = {anchor_drifter, 3, 1700090000.0, 4600.5, 0.05};
  EXPECT_EQ(learn_frequency(&s, &reckoned, &error_ppm), frequency_outcome::anchored);
  clock_anchor master_hour = master_at(1700093600.0, 8200.5);
  EXPECT_EQ(learn_frequency(&s, &master_hour, &error_ppm), frequency_outcome::anchored);
  EXPECT_EQ(s.anchor.kind, anchor_master);
}

TEST(Discipline, AnOscillatorBeyondTheKernelsReachIsHeldAtIt) {
  keeper_state s = fresh();
  double error_ppm = 0;
  clock_anchor boot = master_at(1700000000.0, 1000.0);
  learn_frequency(&s, &boot, &error_ppm);
  clock_anchor hour = master_at(1700003600.0, 1000.0 + 3600.0 * (1 - 800e-6));
  EXPECT_EQ(learn_frequency(&s, &hour, &error_ppm), frequency_outcome::out_of_range);
  EXPECT_DOUBLE_EQ(s.frequency_ppm, 500.0);
  // An oscillator 800 ppm fast is held at the other limit: the sign is kept.
  keeper_state fast = fresh();
  learn_frequency(&fast, &boot, &error_ppm);
  clock_anchor fast_hour = master_at(1700003600.0, 1000.0 + 3600.0 * (1 + 800e-6));
  EXPECT_EQ(learn_frequency(&fast, &fast_hour, &error_ppm), frequency_outcome::out_of_range);
  EXPECT_DOUBLE_EQ(fast.frequency_ppm, -500.0);
}

TEST(Discipline, AReferenceThatJumpedIsNoBaseline) {
  keeper_state s = fresh();
  double error_ppm = 0;
  clock_anchor boot = master_at(1700000000.0, 1000.0);
  learn_frequency(&s, &boot, &error_ppm);
  // 5 s in an hour: 1400 ppm, no oscillator; a master set anew.
  clock_anchor hour = master_at(1700003605.0, 4600.0);
  EXPECT_EQ(learn_frequency(&s, &hour, &error_ppm), frequency_outcome::anchored);
  EXPECT_FALSE(s.frequency_learnt);
}

}  // namespace
