#include "command_line.h"

#include <stdio.h>
#include <string.h>

#include "config.h"
#include "report.h"

namespace {

struct action_word {
  const char *word;
  keeper_action action;
};

constexpr action_word action_words[] = {
    {"boot", keeper_action::boot},     {"periodic", keeper_action::periodic},
    {"status", keeper_action::status}, {"start", keeper_action::boot},
    {"restart", keeper_action::boot},  {"force-reload", keeper_action::boot},
    {"stop", keeper_action::nothing},
};

}  // namespace

void parse_keeper_command(int argc, char **argv, keeper_command *out) {
  out->config_path = default_config_path;
  out->action = keeper_action::wrong;
  if (argc >= 2 && strcmp(argv[1], "--help") == 0) {
    out->action = keeper_action::help;
    return;
  }
  if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
    out->action = keeper_action::version;
    return;
  }
  int next = 1;
  if (next < argc && strcmp(argv[next], "-c") == 0) {
    if (next + 1 >= argc) {
      return;
    }
    out->config_path = argv[next + 1];
    next += 2;
  }
  // Exactly one action word ends the line.
  if (next + 1 != argc) {
    return;
  }
  for (const action_word &word : action_words) {
    if (strcmp(argv[next], word.word) == 0) {
      out->action = word.action;
      return;
    }
  }
}

void print_usage(bool full) {
  FILE *to = full ? stdout : stderr;
  fprintf(to, "usage: %s [-c CONFIG] boot|periodic|status\n", keeper_name);
  if (!full) {
    return;
  }
  fprintf(to,
          "       %s --help | --version\n"
          "\n"
          "Keeps the system clock right from two RTCs: the drifter (the device's own,\n"
          "always there) and the master (a better one, there at some times only).\n"
          "\n"
          "  -c CONFIG  KEY=VALUE settings DRIFTER, MASTER, STATE and RUN_DIR\n"
          "             (default %s)\n"
          "  boot       once at every boot: the system clock from the master, or from\n"
          "             the drifter through its measured drift\n"
          "  periodic   every hour: measures the drifter against the master, keeps the\n"
          "             system clock right while no NTP client has it\n"
          "  status     prints the drift estimate, the last measurement and the system\n"
          "             clock's correction\n"
          "  --help     this text\n"
          "  --version  the version\n"
          "\n"
          "start, restart and force-reload run the boot step and stop does nothing, for\n"
          "init scripts. Messages go to standard error. Exit status: 0 when the step did\n"
          "its job, 1 when a clock, the configuration, the state or the lock could not\n"
          "be used, 2 for a wrong command line.\n",
          keeper_name, default_config_path);
}

void print_version() { printf("%s (rtctools) %s\n", keeper_name, KEEPER_VERSION); }
