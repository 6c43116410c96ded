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
  command_line line;
  parse_command_line(argc, argv, &line);
  SyncState state = initial_sync_state();
  rtc_time record;
  memset(&record, 0, sizeof record);
  const char *drifter = line.devices[0];
  const char *master = line.devices[1];
  bool both = line.device_count == 2;
  for (int i = 1; i < argc; ++i) {
    const char *word = argv[i];
    if (strcmp(word, "-sync") == 0) {
      if (both) {
        run_sync(drifter, master, line.read_path, line.write_path, &state, &record);
      }
    } else if (strcmp(word, "-print") == 0) {
      if (line.device_count >= 1) {
        run_print(drifter, both ? master : nullptr, &record);
      }
    } else if (strcmp(word, "-diff") == 0) {
      if (both) {
        run_diff(drifter, master);
      }
    } else if (strcmp(word, "-update") == 0) {
      if (both) {
        run_update(drifter, master, line.read_path, line.write_path, &state);
      }
    } else if (strcmp(word, "-adjust") == 0) {
      if (both) {
        run_adjust(drifter, master, line.read_path, line.write_path, &state);
      }
    }
  }
  return 0;
}
