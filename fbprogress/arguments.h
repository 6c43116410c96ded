// The command line of fbprogress: the option scan, the colour and the two
// progress numbers, checked in the order the user reads them.
#pragma once

#include <stdint.h>

struct progress_settings {
  const char *device_path;  // "-fb", else the first framebuffer
  uint32_t colour;          // "-col", else white
  uint32_t current;         // second-to-last argument
  uint32_t maximum;         // last argument, never 0
};

// What a run is asked for. "--help" and "--version" count only as the first
// argument: anywhere else they are passed over, or read as a number, as every
// other word is.
enum run_request {
  run_draw,
  run_help,
  run_version,
};

run_request requested_run(int argc, char **argv);

// Writes the usage line with `program` (nullptr: "fbprogress"), what each
// argument means and the exit statuses to standard output.
void print_help(const char *program);

// Reads the colour text of "-col": an optional "#", then up to six hexadecimal
// digits as sscanf's "%06x" takes them. Returns 0, or -1 when no value is read.
int parse_colour(const char *text, uint32_t *colour);

// Reads an unsigned decimal as sscanf's "%u" takes it. Returns 0, or -1 when
// no value is read.
int parse_progress_number(const char *text, uint32_t *value);

// Fills settings from the command line. On the usage line, a bad colour or bad
// numbers it writes the message to standard error and returns -1; else 0.
int read_settings(int argc, char **argv, progress_settings *settings);
