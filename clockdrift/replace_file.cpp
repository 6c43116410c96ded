#include "replace_file.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// New files in the state file's folder are named with this prefix and
// temp_random_chars random characters; what a killed save left is recognised
// by the same pattern.
constexpr char temp_prefix[] = ".clockdrift-";
constexpr size_t temp_prefix_length = sizeof temp_prefix - 1;
constexpr size_t temp_random_chars = 12;
constexpr int temp_name_tries = 16;

bool write_all(int fd, const char *text, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool same_file(const struct stat *a, const struct stat *b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Splits `path` into its folder and its last name; false when the path has no
// last name of a file ("", "/", "dir/", ".", "..").
bool split_path(const char *path, char *folder, size_t folder_size, const char **name) {
  const char *slash = strrchr(path, '/');
  const char *base = slash ? slash + 1 : path;
  if (*base == '\0' || strcmp(base, ".") == 0 || strcmp(base, "..") == 0) {
    return false;
  }
  size_t length = slash ? static_cast<size_t>(slash - path) : 0;
  if (slash && length == 0) {
    length = 1;  // the root folder
  }
  if (length + 1 > folder_size) {
    return false;
  }
  if (slash) {
    memcpy(folder, path, length);
    folder[length] = '\0';
  } else {
    strcpy(folder, ".");
  }
  *name = base;
  return true;
}

// The name under which `fd` (opened by following the path as the kernel lets
// the opening user) is reached: the path itself when it is no symbolic link,
// else the kernel's own name for the descriptor.
bool reached_name(const char *path, int fd, char *name, size_t size) {
  struct stat link;
  if (lstat(path, &link) != 0) {
    return false;
  }
  if (!S_ISLNK(link.st_mode)) {
    if (strlen(path) >= size) {
      return false;
    }
    strcpy(name, path);
    return true;
  }
  char proc_path[64];
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(proc_path, name, size - 1);
  if (length <= 0 || static_cast<size_t>(length) >= size - 1 || name[0] != '/') {
    return false;
  }
  name[length] = '\0';
  return true;
}

// The folder the state file lives in, opened so that every later step works on
// this very folder whatever happens to its path. Readable where it may be
// (listing and flushing need that), else only as a place.
int open_folder(const char *folder) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return fd;
}

bool is_temp_name(const char *name) {
  if (strncmp(name, temp_prefix, temp_prefix_length) != 0 ||
      strlen(name) != temp_prefix_length + temp_random_chars) {
    return false;
  }
  for (const char *c = name + temp_prefix_length; *c; ++c) {
    if (!isalnum(static_cast<unsigned char>(*c))) {
      return false;
    }
  }
  return true;
}

// Removes one leftover of a killed save: a regular file of the temporary
// pattern, owned by this user, with one name, that no running save holds locked.
void remove_leftover(int folder_fd, const char *name) {
  struct stat st;
  if (!is_temp_name(name) || fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    return;
  }
  int fd = openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  struct stat opened;
  if (fstat(fd, &opened) == 0 && same_file(&st, &opened) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
    unlinkat(folder_fd, name, 0);
  }
  close(fd);
}

// Removes what killed saves left in the folder. The folder is listed into a
// buffer on the stack (getdents64), not through a DIR stream on the heap.
void remove_leftovers(int folder_fd) {
  int list_fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) {
    return;
  }
  alignas(8) char buffer[4096];
  for (;;) {
    ssize_t got = getdents64(list_fd, buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const dirent64 *entry = reinterpret_cast<const dirent64 *>(buffer + at);
      remove_leftover(folder_fd, entry->d_name);
      at += entry->d_reclen;
    }
  }
  close(list_fd);
}

void random_chars(char *out, size_t count) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[32];
  if (count > sizeof bytes) {
    count = sizeof bytes;
  }
  if (getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
    // No entropy yet (early boot): the name need not be secret, only new;
    // O_EXCL settles a clash.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                             (static_cast<unsigned long long>(getpid()) << 32) ^
                             static_cast<unsigned long long>(now.tv_sec);
    for (size_t i = 0; i < count; ++i) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      bytes[i] = static_cast<unsigned char>(mix >> 56);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    out[i] = alphabet[bytes[i] % (sizeof alphabet - 1)];
  }
}

// Creates a new file of the temporary pattern in the folder, never opening
// anything that is already there. Its name goes to `name`. -1 (errno set)
// when the folder takes no new file.
int create_temp(int folder_fd, char *name) {
  memcpy(name, temp_prefix, temp_prefix_length);
  for (int i = 0; i < temp_name_tries; ++i) {
    random_chars(name + temp_prefix_length, temp_random_chars);
    name[temp_prefix_length + temp_random_chars] = '\0';
    int fd = openat(folder_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

// Fills the new file: the old file's owner and permission bits (or the mode
// a new file gets), the line, flushed to storage.
bool fill_temp(int fd, const struct stat *old, const char *line, size_t length) {
  if (old && fchown(fd, old->st_uid, old->st_gid) != 0) {
    // Not ours to give away (a save by another user): the file stays ours.
  }
  mode_t mode = old ? (old->st_mode & 07777) : new_file_mode();
  return fchmod(fd, mode) == 0 && write_all(fd, line, length) && fsync(fd) == 0;
}

enum class replace_result { done, failed, folder_refuses };

// Replaces the entry `name` of the folder with a new file that holds the line:
// written, flushed, renamed over it, the folder flushed. With `old` (the file
// that was reached) the entry must still be that file; without, whatever was
// put there meanwhile is replaced (only the folder's entry changes).
replace_result replace_entry(int folder_fd, const char *name, const struct stat *old,
                             const char *line, size_t length) {
  struct stat current;
  if (old &&
      (fstatat(folder_fd, name, &current, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(old, &current))) {
    return replace_result::failed;
  }
  remove_leftovers(folder_fd);
  char temp[temp_prefix_length + temp_random_chars + 1];
  int fd = create_temp(folder_fd, temp);
  if (fd < 0) {
    return errno == EEXIST ? replace_result::failed : replace_result::folder_refuses;
  }
  // Held until the file is renamed or gone: a save running at the same time
  // does not take it for a leftover.
  flock(fd, LOCK_EX | LOCK_NB);
  bool ok = fill_temp(fd, old, line, length);
  if (ok && renameat(folder_fd, temp, folder_fd, name) == 0) {
    close(fd);
    // A folder opened only as a place (no read right) cannot be flushed;
    // anything else that fails to flush it fails the save.
    bool flushed = fsync(folder_fd) == 0 || errno == EBADF || errno == EINVAL;
    return flushed ? replace_result::done : replace_result::failed;
  }
  unlinkat(folder_fd, temp, 0);
  close(fd);
  return replace_result::failed;
}

// Rewrites a file in place, through a descriptor that reaches the same file as
// `reached`: the line over the start, then the rest cut off, then flushed. A
// FIFO is written only while it has a reader, and never waited for.
int write_in_place(const char *path, const struct stat *reached, const char *line, size_t length) {
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  struct stat opened;
  bool ok = fstat(fd, &opened) == 0 && same_file(reached, &opened);
  if (ok && !S_ISFIFO(opened.st_mode)) {
    int flags = fcntl(fd, F_GETFL);
    ok = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
  }
  if (ok && S_ISREG(opened.st_mode)) {
    ok = pwrite(fd, line, length, 0) == static_cast<ssize_t>(length) &&
         ftruncate(fd, static_cast<off_t>(length)) == 0 && fsync(fd) == 0;
  } else if (ok) {
    ok = write_all(fd, line, length);
  }
  close(fd);
  return ok ? 0 : -1;
}

// Saves over an existing file that `fd` reaches (`reached` its status).
int save_over(const char *path, int fd, const struct stat *reached, const char *line,
              size_t length) {
  if (S_ISCHR(reached->st_mode) || S_ISFIFO(reached->st_mode)) {
    return write_in_place(path, reached, line, length);
  }
  if (!S_ISREG(reached->st_mode)) {
    return -1;
  }
  char name[PATH_MAX];
  char folder[PATH_MAX];
  const char *base = nullptr;
  if (!reached_name(path, fd, name, sizeof name) ||
      !split_path(name, folder, sizeof folder, &base)) {
    return -1;
  }
  int folder_fd = open_folder(folder);
  if (folder_fd < 0) {
    return -1;
  }
  replace_result result = replace_entry(folder_fd, base, reached, line, length);
  close(folder_fd);
  if (result == replace_result::folder_refuses) {
    return write_in_place(path, reached, line, length);
  }
  return result == replace_result::done ? 0 : -1;
}

// Saves where nothing is yet. A dangling symbolic link is followed as far as a
// shell redirection would be let follow it: the open that creates the file it
// names is the kernel's, then the new file is replaced like any other.
int save_new(const char *path, const char *line, size_t length) {
  struct stat link;
  if (lstat(path, &link) == 0) {
    if (!S_ISLNK(link.st_mode)) {
      return -1;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, new_file_mode());
    if (fd < 0) {
      return -1;
    }
    struct stat created;
    int result = fstat(fd, &created) == 0 ? save_over(path, fd, &created, line, length) : -1;
    close(fd);
    return result;
  }
  char folder[PATH_MAX];
  const char *base = nullptr;
  if (errno != ENOENT || !split_path(path, folder, sizeof folder, &base)) {
    return -1;
  }
  int folder_fd = open_folder(folder);
  if (folder_fd < 0) {
    return -1;
  }
  replace_result result = replace_entry(folder_fd, base, nullptr, line, length);
  close(folder_fd);
  return result == replace_result::done ? 0 : -1;
}

}  // namespace

int replace_file(const char *path, const char *text, size_t length) {
  if (path[0] == '\0') {
    return -1;
  }
  // The file that an open of the path reaches, following symbolic links only
  // as far as the kernel lets this user follow them.
  int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT ? save_new(path, text, length) : -1;
  }
  struct stat reached;
  int result = fstat(fd, &reached) == 0 ? save_over(path, fd, &reached, text, length) : -1;
  close(fd);
  return result;
}
