#include "sync_state.h"

#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "offset.h"

namespace {

// The line itself; fewer than five characters means the write failed.
bool write_state_line(FILE *f, epoch_seconds sync_time, double drift, double sync_offset) {
  return fprintf(f, "%lf %lli %lf\n", drift, sync_time, sync_offset) >= 5 && fflush(f) == 0;
}

int save_in_place(const char *path, epoch_seconds sync_time, double drift, double sync_offset) {
  FILE *f = fopen(path, "w");
  if (!f) {
    return -1;
  }
  bool written = write_state_line(f, sync_time, drift, sync_offset);
  fclose(f);
  return written ? 0 : -1;
}

// The file a save replaces: the path itself, or the file a symbolic link at
// the path names. False when that cannot be told (a dangling link, a path too
// long): such a path is written in place.
bool replacement_target(const char *path, char *target) {
  struct stat link;
  if (lstat(path, &link) != 0 || !S_ISLNK(link.st_mode)) {
    if (strlen(path) >= PATH_MAX) {
      return false;
    }
    strcpy(target, path);
    return true;
  }
  return realpath(path, target) != nullptr;
}

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The folder that holds file (file is shorter than PATH_MAX).
void folder_of(const char *file, char *folder) {
  strcpy(folder, file);
  char *slash = strrchr(folder, '/');
  if (slash == folder) {
    slash[1] = '\0';
  } else if (slash) {
    *slash = '\0';
  } else {
    strcpy(folder, ".");
  }
}

void sync_folder_of(const char *file) {
  char folder[PATH_MAX];
  folder_of(file, folder);
  int fd = open(folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    return;
  }
  fsync(fd);
  close(fd);
}

int open_named_temp(const char *temp, mode_t mode) {
  return open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
}

// The file that receives the new line. Preferably an unnamed file in the
// target's folder (O_TMPFILE): a process killed before the new line is whole
// leaves nothing behind. Where the file system has no unnamed files, the fixed
// name temp itself, so that what a killed save left is reused by the next one
// instead of piling up. -1 when the folder takes no new file.
int open_new_file(const char *target, const char *temp, mode_t mode, bool *unnamed) {
  char folder[PATH_MAX];
  folder_of(target, folder);
  int fd = open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  *unnamed = fd >= 0;
  if (fd < 0) {
    fd = open_named_temp(temp, mode);
  }
  return fd;
}

// Gives the complete unnamed file the name temp, replacing a leftover of an
// earlier save. Through the descriptor itself (needs CAP_DAC_READ_SEARCH, as
// root has), else through its /proc entry.
bool name_unnamed_file(int fd, const char *temp) {
  unlink(temp);
  if (linkat(fd, "", AT_FDCWD, temp, AT_EMPTY_PATH) == 0) {
    return true;
  }
  char proc_path[64];
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc_path, AT_FDCWD, temp, AT_SYMLINK_FOLLOW) == 0;
}

// Gives the new file fd the old file's permission bits and owner (or the
// mode a new file gets), writes the line, flushes it to storage and, for an
// unnamed file, names it temp. Closes fd. False when any step failed.
bool fill_new_file(int fd, bool unnamed, const char *temp, const struct stat *old,
                   epoch_seconds sync_time, double drift, double sync_offset) {
  bool ok = fchmod(fd, old ? (old->st_mode & 07777) : new_file_mode()) == 0;
  if (old && fchown(fd, old->st_uid, old->st_gid) != 0) {
    // Not the owner's to give away: the file keeps its new owner.
  }
  FILE *f = ok ? fdopen(fd, "w") : nullptr;
  if (!f) {
    close(fd);
    return false;
  }
  ok = write_state_line(f, sync_time, drift, sync_offset) && fsync(fileno(f)) == 0;
  if (ok && unnamed) {
    ok = name_unnamed_file(fileno(f), temp);
  }
  if (fclose(f) != 0) {
    ok = false;
  }
  return ok;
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
  FILE *f = fopen(path, "r");
  if (!f) {
    *drift = default_drift;
    *sync_offset = 0.0;
    return -1;
  }
  double file_drift = 0.0;
  double file_offset = 0.0;
  long long file_time = 0;
  int count = fscanf(f, "%lf %lli %lf", &file_drift, &file_time, &file_offset);
  fclose(f);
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
  char target[PATH_MAX];
  if (!replacement_target(path, target)) {
    return save_in_place(path, sync_time, drift, sync_offset);
  }
  struct stat old;
  bool exists = stat(target, &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    return save_in_place(path, sync_time, drift, sync_offset);
  }

  char temp[PATH_MAX];
  if (snprintf(temp, sizeof temp, "%s.tmp", target) >= static_cast<int>(sizeof temp)) {
    return save_in_place(path, sync_time, drift, sync_offset);
  }
  bool unnamed = false;
  int fd = open_new_file(target, temp, 0600, &unnamed);
  if (fd < 0) {
    return save_in_place(path, sync_time, drift, sync_offset);
  }
  const struct stat *keep = exists ? &old : nullptr;
  bool ok = fill_new_file(fd, unnamed, temp, keep, sync_time, drift, sync_offset);
  if (!ok && unnamed) {
    // An unnamed file that could not be named (no /proc and no right to link
    // by descriptor): the fixed name serves instead.
    fd = open_named_temp(temp, 0600);
    ok = fd >= 0 && fill_new_file(fd, false, temp, keep, sync_time, drift, sync_offset);
  }
  if (!ok || rename(temp, target) != 0) {
    unlink(temp);
    return -1;
  }
  sync_folder_of(target);
  return 0;
}

void run_sync(const char *drifter, const char *master, const char *read_path,
              const char *write_path, SyncState *state, rtc_time *record) {
  load_sync_state(read_path, &state->sync_time, &state->drift, &state->sync_offset);
  int result = read_rtc_on_tick(master, record);
  if (result < 0) {
    // No master time to copy: set nothing, save nothing.
    report_read_error(result, master);
    exit(1);
  }
  set_rtc_after_half_second(drifter, record);
  state->sync_offset = measure_clock_offset(master, drifter, nullptr);
  if (write_path) {
    epoch_seconds now = static_cast<epoch_seconds>(wall_clock_now());
    save_sync_state(write_path, now, state->drift, state->sync_offset);
  }
}
