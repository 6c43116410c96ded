#include "state_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keeper_state.h"
#include "report.h"
#include "upgrade.h"

namespace {

// Makes the folder and any missing folder above it, each root's alone.
bool make_folders(char *path) {
  // The search starts past the leading slash: /a/b/c is made as /a, then /a/b, then, with no slash
  // left, /a/b/c.
  for (char *slash = strchr(path + 1, '/');; slash = strchr(slash + 1, '/')) {
    if (slash) {
      *slash = '\0';
    }
    bool made = mkdir(path, 0700) == 0 || errno == EEXIST;
    // Put back before the failure return, so that the caller's report names the whole folder.
    if (slash) {
      *slash = '/';
    }
    if (!made) {
      return false;
    }
    if (!slash) {
      return true;
    }
  }
}

// Says that `path` is refused, and why.
bool refuse_path(const char *path, const char *why) {
  report("%s %s; refusing to use it", path, why);
  return false;
}

bool folder_is_safe(const char *folder) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    if (fd >= 0) {
      close(fd);
    }
    return refuse_path(folder, "is not a folder of this user's own");
  }
  close(fd);
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    return refuse_path(folder, "may be written by other users");
  }
  return true;
}

bool plain_or_missing(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0) {
    return errno == ENOENT;
  }
  return S_ISREG(st.st_mode);
}

// Whether the state's file with `suffix` is a plain file or missing; said
// when not.
bool state_file_plain(const char *state_path, const char *suffix) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s%s", state_path, suffix);
  return plain_or_missing(path) || refuse_path(path, "is not a plain file");
}

}  // namespace

bool prepare_state_folder(const char *state_path) {
  char folder[PATH_MAX];
  const char *slash = strrchr(state_path, '/');
  size_t length = slash ? static_cast<size_t>(slash - state_path) : 0;
  if (length == 0 || length >= sizeof folder) {
    // The configuration's own words for it (config.cpp).
    report("%s must be an absolute path inside a folder, not '%s'", "STATE", state_path);
    return false;
  }
  memcpy(folder, state_path, length);
  folder[length] = '\0';
  struct stat st;
  if (lstat(folder, &st) != 0 && errno == ENOENT && !make_folders(folder)) {
    report("cannot create %s: %m", folder);
    return false;
  }
  if (!folder_is_safe(folder)) {
    return false;
  }
  // Called one by one, not through a table of pointers: each would be a
  // relocation at load.
  return state_file_plain(state_path, "") && state_file_plain(state_path, keeper_state_suffix) &&
         state_file_plain(state_path, lifecycle_suffix);
}
