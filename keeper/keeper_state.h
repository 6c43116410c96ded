// The keeper's own state file, beside clockdrift's (STATE.keeper): a version
// line, then one named field a line, then the history of measurements:
//
//   clockdrift-keeper state 2
//   drifter known              (or "drifter unknown": written by something else)
//   frequency 12.500000 1      (ppm, and whether it was learnt)
//   anchor master 0 1700000000.000000 1000.500000 0.002000
//   certain_at 1700000000.000000
//   master_seen_at 1700000000.000000
//   last_run_at 1700003600.000000
//   last_run_boot 1699990000.000000
//   last_run_raw 13600.000000
//   up_since_newest 3600.000000
//   master_jump 0 0.000000 0.000000   (pending, offset, at)
//   prior_source none          (or shell_keeper, adjtime)
//   point 1700000000.000000 0.250000 0 -1   (at, offset, segment, up; up < 0: unknown)
//   ...
//
// The named fields may come in any order, each once; a name this version does
// not know is damage. A version 1 file (the first three fields, points
// without `up`) loads with the rest at their defaults.
//
// The file is replaced whole through the hardened route of clockdrift's own
// state file, so a power loss at any step leaves the old file or the new one.
#pragma once

#include <stddef.h>

#include "estimate.h"

constexpr int keeper_state_version = 2;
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
  // since have seen it; negative when not known (no run noted between the
  // point and a run that counted).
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

// The file's text for `state`; its length, or -1 when it does not fit. A
// value the reader would refuse is not written: its line gets its default,
// a point is left out.
int format_keeper_state(const keeper_state *state, char *text, size_t size);

// A value read from a file that is out of the range it can have: dropped,
// never applied and never saved again, the rest of the file kept. What is
// dropped with each field:
// - frequency: the learnt frequency (none learnt, 0 ppm);
// - anchor: the anchor (none);
// - certain_at, master_seen_at: the moment (0, none);
// - last_run_at, last_run_boot, last_run_raw, up_since_newest: the last run
//   (all four 0: the time up since the newest point is then unknown);
// - master_jump: the pending jump (none);
// - a point's time, offset or segment: that point; its `up`: the up time
//   alone (unknown), the point kept.
// The bounds: times within those an RTC holds (1970 to the end of 9999),
// offsets and a raw up time within their span, the frequency within what
// the kernel takes (max_frequency_ppm), segments from 0 to max_segment; a
// point's up time and the up time since the newest point within the span or
// negative (not known), a point's not beyond the time since the point
// before it.
struct state_refusal {
  const char *suffix;   // of the file after STATE: keeper_state_suffix, "" (STATE), ...
  int line;             // 1: the file's first line
  char field[24];       // "frequency", "point offset", ...
  char text[40];        // the value as the file has it (cut short when longer)
  const char *dropped;  // what is not used for it: "no frequency is learnt", ...
};
constexpr int state_refusals_kept = 4;
struct state_refusals {
  int count;  // every value refused; the first state_refusals_kept are described
  state_refusal first[state_refusals_kept];
};
// Segments count writes of the drifter: an hourly write for a century is far
// below this, and one more never overflows.
constexpr int max_segment = 1000000000;

// Adds a refusal (counted, and described while there is room).
void note_refusal(state_refusals *refused, const char *suffix, int line, const char *field,
                  const char *text, const char *dropped);

// The warning for each refused value, of the files of the state file STATE:
//   "STATE.keeper:LINE: FIELD VALUE is out of range; DROPPED".
void report_state_refusals(const char *state, const state_refusals *refused);

enum parse_result { parse_ok = 0, parse_damaged = -1, parse_newer = -2 };
// Reads a file's text; parse_newer for a version this program does not know
// (the file is then left alone), parse_damaged for anything not whole.
// `refused` (emptied first) gets the values out of range, which are dropped.
int parse_keeper_state(const char *text, keeper_state *out, state_refusals *refused);

enum load_result {
  load_ok = 0,
  load_missing = 1,
  load_damaged = -1,
  load_newer = -2,
  load_unreadable = -3
};
// As parse_keeper_state, from the file at `path`.
int load_keeper_state(const char *path, keeper_state *out, state_refusals *refused);
// 0, or -1 with errno.
int save_keeper_state(const char *path, const keeper_state *state);
