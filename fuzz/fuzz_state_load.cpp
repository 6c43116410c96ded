// The state file load on arbitrary file contents: no crash, no read beyond
// the file, and the result rules: 0 only with finite drift and offset read
// from the file; -1 with a value set only where the rules say so.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "sync_state.h"

namespace {
int g_fd = -1;
char g_path[64];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (g_fd < 0) {
    g_fd = memfd_create("state", 0);
    if (g_fd < 0) abort();
    snprintf(g_path, sizeof g_path, "/proc/self/fd/%d", g_fd);
  }
  if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size)) abort();

  const epoch_seconds untouched_time = 0x0123456789abcdefLL;
  epoch_seconds sync_time = untouched_time;
  double drift = -1234.5, sync_offset = -6789.25;
  int result = load_sync_state(g_path, &sync_time, &drift, &sync_offset);
  if (result == 0) {
    if (!isfinite(drift) || !isfinite(sync_offset)) abort();
  } else if (result == -1) {
    if (sync_time != untouched_time) abort();  // a failed load never sets the sync time
    if (sync_offset != -6789.25) abort();      // the file opened: the offset is not defaulted
  } else {
    abort();
  }
  return 0;
}
