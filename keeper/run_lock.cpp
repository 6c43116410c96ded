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

// What opening a lock file came to.
enum class lock_file { opened, foreign, failed };

// A folder (a link to one is followed: /var/run is one) where no other user
// can have put the lock's name first or remove the keeper's own file: this
// user's or root's, and either closed to others' writes or sticky.
bool folder_is_others_proof(const char *path, bool *is_folder) {
  struct stat st;
  *is_folder = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  if (!*is_folder || (st.st_uid != geteuid() && st.st_uid != 0)) {
    return false;
  }
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// The lock file, opened so that nothing another user put at its name is
// taken for it: no link is followed, no FIFO waited on, and only a plain file
// of this user's with one name is used. One that others may open (made by
// another tool of this user's) is narrowed to this user alone, so that no one
// else can open it from then on to hold a lock on it. `why` says what else
// was found.
lock_file open_lock_file(const char *path, int *fd, char *why, size_t size) {
  *fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (*fd < 0) {
    snprintf(why, size, "cannot be opened (%m)");
    return errno == ELOOP || errno == EACCES || errno == EPERM ? lock_file::foreign
                                                               : lock_file::failed;
  }
  struct stat st;
  if (fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    copy_cut("is not a lock file of this user's own", why, size);
    close(*fd);
    *fd = -1;
    return lock_file::foreign;
  }
  if ((st.st_mode & 077) != 0) {
    fchmod(*fd, 0600);
  }
  return lock_file::opened;
}

// Whether `path` still names the file `fd` holds (nobody removed or replaced
// it between the open and the lock).
bool still_named(int fd, const char *path) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// flock(LOCK_EX) on the file at `path`, waiting up to lock_wait_seconds: the
// descriptor, -1 after a report.
int lock_exclusively(const char *path, int fd) {
  for (int polls = 0;; ++polls) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (still_named(fd, path)) {
        return fd;
      }
      report_at(report_level::error, "%s was replaced while it was being locked", path);
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      report_at(report_level::error, "cannot lock %s: %m", path);
      break;
    }
    if (polls * lock_poll_seconds >= lock_wait_seconds) {
      report_at(report_level::error, "another run holds %s; giving up", path);
      break;
    }
    sleep_seconds(lock_poll_seconds);
  }
  close(fd);
  return -1;
}

}  // namespace

int take_run_lock(const char *run_dir, const char *state_path) {
  char path[PATH_MAX];
  char why[96];
  int fd = -1;
  bool is_folder = false;
  if (folder_is_others_proof(run_dir, &is_folder)) {
    snprintf(path, sizeof path, "%s/%s", run_dir, lock_file_name);
    switch (open_lock_file(path, &fd, why, sizeof why)) {
      case lock_file::opened:
        return lock_exclusively(path, fd);
      case lock_file::foreign:
        report_at(report_level::warning, "the lock %s %s; the state folder's is taken instead",
                  path, why);
        break;
      case lock_file::failed:
        report_at(report_level::error, "the lock %s %s", path, why);
        return -1;
    }
  } else if (is_folder) {
    report_at(report_level::warning,
              "%s may be emptied by other users; the state folder's lock is taken instead",
              run_dir);
  }
  // The state folder's own (prepare_state_folder has found it this user's alone).
  const char *slash = strrchr(state_path, '/');
  int length = static_cast<int>(slash - state_path);
  snprintf(path, sizeof path, "%.*s/.%s", length, state_path, lock_file_name);
  if (open_lock_file(path, &fd, why, sizeof why) != lock_file::opened) {
    report_at(report_level::error, "the lock %s %s", path, why);
    return -1;
  }
  return lock_exclusively(path, fd);
}
