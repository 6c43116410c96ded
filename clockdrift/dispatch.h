// The entry of clockdrift: the two passes over the command line, each command
// word handed to its flow (flows.h).
#pragma once

#include "rtc_clock.h"

constexpr const char *usage_line =
    "Usage: clockdrift [ -diff | -update | -sync | -adjust | -print ] drifter master";
constexpr const char *default_read_path = "/etc/rtcsync";
// The project's version, as --version prints it after the tool's name.
#ifdef CLOCKDRIFT_VERSION
constexpr const char *clockdrift_version = CLOCKDRIFT_VERSION;
#else
constexpr const char *clockdrift_version = "unknown";
#endif

struct command_line {
  const char *devices[2];  // the drifter, then the master
  int device_count;
  const char *read_path;
  const char *write_path;  // null: no command writes a state file
};

// First pass: the devices (the first two arguments that begin with a slash,
// not counting the values of -r and -w) and the state file paths.
void parse_command_line(int argc, char **argv, command_line *out);

// The whole run; returns the exit status: 0, or 1 when a save failed (a
// failed clock read during a measurement ends the process with 1 before this
// returns).
int clockdrift_main(int argc, char **argv);
