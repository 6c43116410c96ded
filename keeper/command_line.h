// The keeper's command line:
//   clockdrift-keeper [-c CONFIG] boot|periodic|status
//   clockdrift-keeper --help | --version   (only as the first argument)
// The init script's words are taken too, so that a link to the program in an
// init folder works: start, restart and force-reload run the boot step, stop
// does nothing.
#pragma once

enum class keeper_action : unsigned char { boot, periodic, status, nothing, help, version, wrong };

struct keeper_command {
  keeper_action action;
  const char *config_path;  // null: the default file, which may be missing
};

// A wrong command line (keeper_action::wrong) is reported with the word that
// was not taken, before the usage.
void parse_keeper_command(int argc, char **argv, keeper_command *out);

// Usage for --help (standard output) and after a wrong command line (standard
// error, status 2).
void print_usage(bool full);
void print_version();
