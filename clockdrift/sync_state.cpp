#include "sync_state.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "replace_file.h"

namespace {

// The state line is short; a file is read no further than this, so that a huge
// or endless file costs no more than a small one.
constexpr size_t state_read_limit = 4096;

// The line "%lf %lli %lf\n" in `line`; its length, or -1 when it does not fit.
int format_state_line(char *line, size_t size, epoch_seconds sync_time, double drift,
                      double sync_offset) {
  int length = snprintf(line, size, "%lf %lli %lf\n", drift, sync_time, sync_offset);
  return length >= 5 && static_cast<size_t>(length) < size ? length : -1;
}

// The state line from the start of a file: at most state_read_limit bytes,
// read without waiting. Only regular files and character devices are read.
bool read_state_text(const char *path, char *text, size_t size, bool *cut) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
    close(fd);
    return false;
  }
  size_t used = 0;
  // A failing read ends the text where it failed.
  read_up_to(fd, text, size, &used);
  close(fd);
  *cut = used == size - 1;
  return true;
}

}  // namespace

SyncState initial_sync_state() {
  SyncState state;
  state.sync_time = 0;
  state.drift = default_drift;
  state.sync_offset = 0.0;
  return state;
}

int load_sync_state(const char *path, epoch_seconds *sync_time, double *drift,
                    double *sync_offset) {
  char text[state_read_limit];
  bool cut = false;
  if (!read_state_text(path, text, sizeof text, &cut)) {
    *drift = default_drift;
    *sync_offset = 0.0;
    return -1;
  }
  double file_drift = 0.0;
  double file_offset = 0.0;
  long long file_time = 0;
  int ends[3] = {0, 0, 0};
  int count = sscanf(text, "%lf%n %lli%n %lf%n", &file_drift, &ends[0], &file_time, &ends[1],
                     &file_offset, &ends[2]);
  // A value that runs into the end of a file read only in part may go on
  // beyond it: it is not taken.
  while (cut && count > 0 && static_cast<size_t>(ends[count - 1]) >= strlen(text)) {
    --count;
  }
  if (count >= 1 && !isfinite(file_drift)) {
    return -1;
  }
  if (count == 3 && !isfinite(file_offset)) {
    return -1;
  }
  if (count >= 1) {
    *drift = file_drift;
  }
  if (count < 2) {
    return -1;
  }
  *sync_time = file_time;
  *sync_offset = count == 3 ? file_offset : 0.0;
  return 0;
}

int save_sync_state(const char *path, epoch_seconds sync_time, double drift, double sync_offset) {
  char line[512];
  int length = format_state_line(line, sizeof line, sync_time, drift, sync_offset);
  if (length < 0) {
    return -1;
  }
  return replace_file(path, line, static_cast<size_t>(length));
}
