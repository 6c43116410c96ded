// The drift fit with its choices spelled out: for weighing them against each other on simulated
// histories (fit_drift is fit_drift_with the defaults). Not for the keeper's own callers.
#pragma once

#include "estimate.h"

enum class trend_rule {
  never,
  always,
  when_significant,  // beyond twice its sigma
  when_it_helps,     // and predicting the history's own past better than no trend
};

struct drift_fit_options {
  double forgetting_seconds;  // 0: every point weighs the same
  bool choose_forgetting;     // among forgetting_choices, by the past-prediction test instead
  trend_rule trend;
  bool two_rates;             // a rate for up and one for off where the history tells them apart
  bool newest_segment_only;   // the drift from the newest segment alone, no pooling
  double trend_horizon_days;  // see drift_estimate::trend_horizon
  double wander_per_day;      // see drift_wander_per_day
};

extern const drift_fit_options drift_fit_defaults;
void fit_drift_with(const drift_history *history, const drift_fit_options *options,
                    drift_estimate *out);
