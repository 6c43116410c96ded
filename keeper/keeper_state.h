// The keeper's own state file, beside clockdrift's (STATE.keeper): a version
// line, then one field a line, then the history of measurements:
//
//   clockdrift-keeper state 1
//   drifter known              (or "drifter unknown": written by something else)
//   frequency 12.500000 1      (ppm, and whether it was learnt)
//   anchor master 0 1700000000.000000 1000.500000 0.002000
//   point 1700000000.000000 0.250000 0
//   ...
//
// The file is replaced whole through the hardened route of clockdrift's own
// state file, so a power loss at any step leaves the old file or the new one.
#pragma once

#include <stddef.h>

#include "estimate.h"

constexpr int keeper_state_version = 1;
constexpr const char *keeper_state_suffix = ".keeper";
// The largest file the format makes (a full history), with room to spare.
constexpr size_t keeper_state_text_size = 16384;

// What the system clock's frequency is learnt against: a reference time
// (the master's, or the drifter's reckoned in one segment) at a raw moment.
enum anchor_kind { anchor_none = 0, anchor_master = 1, anchor_drifter = 2 };
struct clock_anchor {
  int kind;
  int segment;       // the drifter's segment, for anchor_drifter
  double reference;  // true time by the reference
  double raw;        // CLOCK_MONOTONIC_RAW at that moment
  double sigma;      // the reference's own uncertainty, seconds
};

enum class drift_prior_source { none, shell_keeper, adjtime };

struct keeper_state {
  // The drifter runs on the newest segment of the history: nothing but the
  // keeper has written it since (as far as can be known).
  bool drifter_known;
  bool frequency_learnt;
  double frequency_ppm;  // the system clock's frequency correction
  clock_anchor anchor;
  drift_history history;
  // The newest moment the keeper knew for certain (true time, two clocks
  // agreeing on it); 0 for none. No believed time lies before it.
  double certain_at;
  // When the master was last read and believed (true time); 0 for never.
  double master_seen_at;
  // The newest run of the keeper: its true time and the true time at which
  // that run's boot began (its time less CLOCK_BOOTTIME); 0 for none. With
  // them the time the device was up and off between two runs is known.
  double last_run_at;
  double last_run_boot;
  double last_run_raw;  // CLOCK_MONOTONIC_RAW at that run (the up time of its boot)
  // Seconds the device was up since the newest point, as far as the runs
  // since have seen it.
  double up_since_newest;
  // A master reading refused as a jump: how far it was off the believed time
  // and when. A next reading as far off confirms a master that was set.
  bool master_jump_pending;
  double master_jump_offset;
  double master_jump_at;
  // Where the drift first came from before the keeper's own measurements.
  drift_prior_source prior_source;
};

void initial_keeper_state(keeper_state *out);

// The file's text for `state`; its length, or -1 when it does not fit.
int format_keeper_state(const keeper_state *state, char *text, size_t size);

enum parse_result { parse_ok = 0, parse_damaged = -1, parse_newer = -2 };
// Reads a file's text; parse_newer for a version this program does not know
// (the file is then left alone), parse_damaged for anything not whole.
int parse_keeper_state(const char *text, keeper_state *out);

enum load_result {
  load_ok = 0,
  load_missing = 1,
  load_damaged = -1,
  load_newer = -2,
  load_unreadable = -3
};
int load_keeper_state(const char *path, keeper_state *out);
// 0, or -1 with errno.
int save_keeper_state(const char *path, const keeper_state *state);
