#include "dispatch.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "flows.h"
#include "sync_state.h"

namespace {

// Standard output or error that is closed would be the first descriptor an
// open returns, and the tool's output would land in a state file or on a
// clock. Each is given /dev/null (or, where there is none, a descriptor that
// takes no writes). Descriptor 0 is left as it is: an open may use it.
bool open_standard_streams() {
  for (int stream = 1; stream <= 2; ++stream) {
    if (fcntl(stream, F_GETFD) >= 0) {
      continue;
    }
    int fd = open("/dev/null", O_WRONLY | O_NOCTTY);
    if (fd < 0) {
      fd = open("/", O_PATH | O_DIRECTORY);
    }
    if (fd < 0) {
      return false;
    }
    if (fd != stream) {
      bool placed = dup2(fd, stream) == stream;
      close(fd);
      if (!placed) {
        return false;
      }
    }
  }
  return true;
}

// What --help prints on standard output: the usage line, then every option.
constexpr const char *help_text =
    "Keeps the RTC drifter in step with the reference RTC master. Commands run\n"
    "in the order in which they stand; devices and options may stand anywhere.\n"
    "\n"
    "  -sync      copy the master's time into the drifter, measure what remains\n"
    "             and, with -w, save a new state (sync time, drift, sync offset)\n"
    "  -print     print the drifter's time, then the master's\n"
    "  -diff      print how many seconds the drifter is ahead of the master\n"
    "  -update    estimate the drift since the last sync and, with -w, save it\n"
    "  -adjust    set the drifter from the master, corrected by the saved drift\n"
    "  -r FILE    state file to read (default /etc/rtcsync)\n"
    "  -w FILE    state file to write (none by default: nothing is saved)\n"
    "  -h, --help this help; --version: the version (first argument only)\n"
    "\n"
    "Exit status: 0; 1 when a clock could not be read during a measurement\n"
    "(the run ends there) or a state file could not be saved (the run goes on).\n";

// --help, -h and --version, taken only as the first argument. True when the
// word was one of them and its answer was printed.
bool answer_information_word(const char *word) {
  if (strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0) {
    printf("%s\n%s", usage_line, help_text);
    return true;
  }
  if (strcmp(word, "--version") == 0) {
    printf("clockdrift %s\n", clockdrift_version);
    return true;
  }
  return false;
}

// What the commands of one run share.
struct run_state {
  command_line line;
  SyncState state;
  rtc_time record;
};

// Runs the command `word` names when its devices were given; anything else is
// ignored. -1 when the command's save failed, else 0.
int run_word(const char *word, run_state *run) {
  const char *drifter = run->line.devices[0];
  const char *master = run->line.devices[1];
  const char *read_path = run->line.read_path;
  const char *write_path = run->line.write_path;
  bool both = run->line.device_count == 2;
  if (strcmp(word, "-print") == 0 && run->line.device_count >= 1) {
    run_print(drifter, both ? master : nullptr, &run->record);
    return 0;
  }
  if (!both) {
    return 0;
  }
  if (strcmp(word, "-sync") == 0) {
    return run_sync(drifter, master, read_path, write_path, &run->state, &run->record);
  }
  if (strcmp(word, "-diff") == 0) {
    run_diff(drifter, master);
  } else if (strcmp(word, "-update") == 0) {
    return run_update(drifter, master, read_path, write_path, &run->state);
  } else if (strcmp(word, "-adjust") == 0) {
    return run_adjust(drifter, master, read_path, write_path, &run->state);
  }
  return 0;
}

}  // namespace

void parse_command_line(int argc, char **argv, command_line *out) {
  out->devices[0] = out->devices[1] = nullptr;
  out->device_count = 0;
  out->read_path = default_read_path;
  out->write_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (out->device_count < 2 && argv[i][0] == '/') {
      out->devices[out->device_count++] = argv[i];
    }
    if (strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
      out->read_path = argv[++i];
    }
    // The value that -r just took is examined here too: "-r -w p" sets both.
    if (strcmp(argv[i], "-w") == 0 && i + 1 < argc) {
      out->write_path = argv[++i];
    }
  }
}

int clockdrift_main(int argc, char **argv) {
  if (!open_standard_streams()) {
    return 1;
  }
  if (argc < 2) {
    puts(usage_line);
    return 0;
  }
  if (answer_information_word(argv[1])) {
    return 0;
  }
  run_state run;
  parse_command_line(argc, argv, &run.line);
  run.state = initial_sync_state();
  memset(&run.record, 0, sizeof run.record);
  // A failed save is reported by its flow; the run goes on and ends with 1.
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (run_word(argv[i], &run) != 0) {
      status = 1;
    }
  }
  return status;
}
