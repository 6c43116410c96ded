// The keeper's configuration: /etc/default/clockdrift-keeper, read as
// KEY=VALUE lines (never run by a shell).
//
//   # a comment, and blank lines
//   DRIFTER=/dev/rtc0
//   MASTER='/dev/rtc1'        single quotes: taken as they stand
//   STATE="/var/lib/clockdrift/rtcsync"   double quotes: \" \\ \$ \` escapes
//   RUN_DIR=/run              # a comment after a value
//
// Keys: DRIFTER, MASTER, STATE, RUN_DIR. MASTER=none: the device has no
// master. CLOCKDRIFT (the shell keeper's path of clockdrift) is taken with a
// warning and has no effect. An empty value keeps the default. Anything a
// shell would expand ($, `, a second word) is refused rather than taken
// literally, and so is a NUL byte.
#pragma once

#include <stddef.h>

constexpr const char *default_config_path = "/etc/default/clockdrift-keeper";
constexpr char default_drifter[] = "/dev/rtc0";
constexpr char default_master[] = "/dev/rtc1";
constexpr char default_state[] = "/var/lib/clockdrift/rtcsync";
constexpr char default_run_dir[] = "/run";

// Room for a path: the keeper adds suffixes of its own (".keeper",
// ".lifecycle", "/clockdrift-keeper.lock") within PATH_MAX.
constexpr size_t config_path_size = 1024;
// A configuration file is read no further than this.
constexpr size_t config_text_limit = 65536;

// MASTER's word for a device without a master.
constexpr const char *no_master_word = "none";

struct keeper_config {
  char drifter[config_path_size];
  char master[config_path_size];  // empty: no master (MASTER=none)
  char state[config_path_size];
  char run_dir[config_path_size];
  // The default file was not there: the defaults are used (said at the boot
  // step, once a boot).
  bool default_file_missing;
};

inline bool config_has_master(const keeper_config *config) { return config->master[0] != '\0'; }

struct config_problem {
  int line;           // 1-based; 0 for the file as a whole
  bool warning;       // taken, with a warning (CLOCKDRIFT)
  char message[200];  // without file and line
};

void default_config(keeper_config *out);

// Parses a whole configuration text over `out` (which holds the defaults).
// Reports each problem through `note` (warnings too); false after the first
// error, which leaves `out` in part changed.
typedef void (*config_note)(const config_problem *problem, void *context);
bool parse_config_text(const char *text, keeper_config *out, config_note note, void *context);

// Reads the file at `path` (null: default_config_path) into `out`: the
// defaults, then the file's lines. Only the default file may be missing (the
// defaults stay); a file named on the command line must be there. The file
// must be root's (or the caller's) and written by no one else, since it names
// what the keeper writes. DRIFTER and MASTER must name two clocks. Problems
// are reported as "FILE:LINE: message" or "FILE: message". False (status 1)
// on an error.
bool load_config(const char *path, keeper_config *out);
