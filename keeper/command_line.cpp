#include "command_line.h"

#include <string.h>
#include <unistd.h>

#include "config.h"
#include "report.h"

namespace {

// Held in place, not through pointers, so that the table needs no
// relocation at load.
struct action_word {
  char word[13];
  keeper_action action;
};

// Several words may share one action; matching is exact, including case.
constexpr action_word action_words[] = {
    {"boot", keeper_action::boot},     {"periodic", keeper_action::periodic},
    {"status", keeper_action::status}, {"start", keeper_action::boot},
    {"restart", keeper_action::boot},  {"force-reload", keeper_action::boot},
    {"stop", keeper_action::nothing},
};

keeper_action take_action_word(const char *word) {
  for (const action_word &known : action_words) {
    if (strcmp(word, known.word) == 0) {
      return known.action;
    }
  }
  report_at(report_level::error, "'%s' is not an action", word);
  return keeper_action::wrong;
}

}  // namespace

void parse_keeper_command(int argc, char **argv, keeper_command *out) {
  out->config_path = nullptr;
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
      report_at(report_level::error, "-c needs a file");
      return;
    }
    out->config_path = argv[next + 1];
    next += 2;
  }
  // Exactly one action word ends the line.
  if (next >= argc) {
    report_at(report_level::error, "no action given");
    return;
  }
  keeper_action action = take_action_word(argv[next]);
  if (action != keeper_action::wrong && next + 1 < argc) {
    report_at(report_level::error, "'%s' after the action is not taken", argv[next + 1]);
    return;
  }
  out->action = action;
}

void print_usage(bool full) {
  int to = full ? STDOUT_FILENO : STDERR_FILENO;
  print_text(to, "usage: %s [-c CONFIG] boot|periodic|status\n", keeper_name);
  if (!full) {
    return;
  }
  print_text(to,
             "       %s --help | --version\n"
             "-c CONFIG: DRIFTER, MASTER (or none), STATE, RUN_DIR (default %s)\n"
             "boot at every boot, periodic hourly, status: what the keeper knows.\n"
             "Exit status 0 done, 1 a failure, 2 a wrong command line; see %s(8).\n",
             keeper_name, default_config_path, keeper_name);
}

void print_version() {
  print_text(STDOUT_FILENO, "%s (rtctools) %s\n", keeper_name, KEEPER_VERSION);
}
