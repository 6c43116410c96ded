/*
 * Lets one run at a time work, through flock on a file in the run folder or, when that folder does
 * not exist, on a hidden file beside the state file. The caller gets the open descriptor and holds
 * the lock as long as it stays open; the file itself is never removed.
 */
#include "run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report.h"
#include "rtc_clock.h"

namespace {

bool is_folder(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The lock file, opened so that a link, a FIFO or another user's file put in
// its place (RUN_DIR may be shared) is not taken for it.
int open_lock_file(const char *path) {
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    report("cannot open the lock %s: %s", path, strerror(errno));
    return -1;
  }
  struct stat st;
  // Asked of the open descriptor, not the path, so the file checked is the very one that gets
  // locked.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    report("%s is not a lock file of this user's own; refusing to use it", path);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int take_run_lock(const char *run_dir, const char *state_path) {
  char path[PATH_MAX];
  if (is_folder(run_dir)) {
    snprintf(path, sizeof path, "%s/%s", run_dir, lock_file_name);
  } else {
    const char *slash = strrchr(state_path, '/');
    int length = static_cast<int>(slash - state_path);
    snprintf(path, sizeof path, "%.*s/.%s", length, state_path, lock_file_name);
  }
  int fd = open_lock_file(path);
  if (fd < 0) {
    return -1;
  }
  for (int polls = 0;; ++polls) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return fd;
    }
    // A lock held elsewhere or an interrupting signal leads to another try; other errors would not
    // pass by waiting.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      report("cannot lock %s: %s", path, strerror(errno));
      break;
    }
    if (polls * lock_poll_seconds >= lock_wait_seconds) {
      report("another run holds %s; giving up", path);
      break;
    }
    sleep_seconds(lock_poll_seconds);
  }
  close(fd);
  return -1;
}
