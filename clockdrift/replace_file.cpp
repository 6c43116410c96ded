#include "replace_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "file_attributes.h"

namespace {

// New files in the state file's folder are named with this prefix and
// temp_random_chars random characters; what a killed save left is recognised
// by the same pattern.
constexpr char temp_prefix[] = ".clockdrift-";
constexpr size_t temp_prefix_length = sizeof temp_prefix - 1;
constexpr size_t temp_random_chars = 12;
constexpr int temp_name_tries = 16;
// Saves begun again when the name changed under one (see replace_file).
constexpr int replace_tries = 8;
// Symbolic links followed by hand where /proc cannot name a file (the
// kernel's own limit).
constexpr int link_follow_limit = 40;
// How long a save waits for the folder while another save clears it of
// leftovers (polls of folder_wait_poll_seconds).
constexpr int folder_wait_polls = 100;
constexpr long folder_wait_poll_microseconds = 10000;

bool write_all(int fd, const char *text, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      if (written == 0) {
        errno = EIO;
      }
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

// Closes `fd` and keeps errno as it was: the reason of a failure survives
// the clean-up after it.
void close_keeping_errno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// Splits `path` into its folder and its last name; false when the path has no
// last name of a file ("", "/", "dir/", ".", "..").
bool split_path(const char *path, char *folder, size_t folder_size, const char **name) {
  const char *slash = strrchr(path, '/');
  const char *base = slash ? slash + 1 : path;
  if (*base == '\0' || strcmp(base, ".") == 0 || strcmp(base, "..") == 0) {
    errno = EISDIR;
    return false;
  }
  size_t length = slash ? static_cast<size_t>(slash - path) : 0;
  if (slash && length == 0) {
    length = 1;  // the root folder
  }
  if (length + 1 > folder_size) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (slash) {
    memcpy(folder, path, length);
    folder[length] = '\0';
  } else {
    memcpy(folder, ".", 2);
  }
  *name = base;
  return true;
}

bool copy_name(const char *from, char *to, size_t size) {
  size_t length = strlen(from);
  if (length >= size) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(to, from, length + 1);
  return true;
}

// Follows the symbolic links at the end of `path` by hand, link text after
// link text, to a name that is no link. For a system without /proc; the
// caller checks that the name reaches the very file the kernel's open did.
bool follow_links_by_hand(const char *path, char *name, size_t size) {
  if (!copy_name(path, name, size)) {
    return false;
  }
  for (int i = 0; i < link_follow_limit; ++i) {
    struct stat st;
    if (lstat(name, &st) != 0) {
      return false;
    }
    if (!S_ISLNK(st.st_mode)) {
      return true;
    }
    char target[PATH_MAX];
    ssize_t length = readlink(name, target, sizeof target - 1);
    if (length <= 0) {
      return false;
    }
    target[length] = '\0';
    char *slash = strrchr(name, '/');
    if (target[0] == '/' || !slash) {
      if (!copy_name(target, name, size)) {
        return false;
      }
    } else {
      size_t kept = static_cast<size_t>(slash - name) + 1;
      if (kept + static_cast<size_t>(length) >= size) {
        errno = ENAMETOOLONG;
        return false;
      }
      memcpy(name + kept, target, static_cast<size_t>(length) + 1);
    }
  }
  errno = ELOOP;
  return false;
}

// The name under which `fd` (opened by following the path as the kernel lets
// the opening user) is reached: the path itself when it is no symbolic link,
// else the kernel's own name for the descriptor, or where /proc cannot give
// it, the links followed by hand. In every case the name must reach `reached`.
bool reached_name(const char *path, int fd, const struct stat *reached, char *name, size_t size) {
  struct stat link;
  if (lstat(path, &link) != 0) {
    return false;
  }
  if (!S_ISLNK(link.st_mode)) {
    return copy_name(path, name, size);
  }
  char proc_path[64];
  snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(proc_path, name, size - 1);
  bool named = length > 0 && static_cast<size_t>(length) < size - 1 && name[0] == '/';
  if (named) {
    name[length] = '\0';
  } else if (!follow_links_by_hand(path, name, size)) {
    return false;
  }
  struct stat found;
  if (lstat(name, &found) != 0 || !same_file(&found, reached)) {
    errno = EAGAIN;  // the path changed while it was followed
    return false;
  }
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
  // The alphabet the names are drawn from (ASCII, whatever the locale).
  for (const char *c = name + temp_prefix_length; *c; ++c) {
    bool letter = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z');
    if (!letter && !(*c >= '0' && *c <= '9')) {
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
// Only while this save holds the folder's lock alone: a save that holds it
// shared is between creating its new file and locking it, and that file must
// not be taken for a leftover. When the lock is not free, nothing is removed
// now; the next save does it.
void remove_leftovers(int folder_fd) {
  if (flock(folder_fd, LOCK_EX | LOCK_NB) != 0) {
    return;
  }
  int list_fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd >= 0) {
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
  flock(folder_fd, LOCK_UN);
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
  // A byte scaled onto the alphabet (a multiplication, where a remainder would
  // be a division routine on a processor without one).
  for (size_t i = 0; i < count; ++i) {
    out[i] = alphabet[(static_cast<unsigned>(bytes[i]) * (sizeof alphabet - 1)) >> 8];
  }
}

// Holds the folder's lock shared while a new file is created and locked, so
// that no save clears leftovers in between. Waits a bounded time for a save
// that is clearing them; a lock held longer (by another user, say) is not
// waited for: whoever holds it alone keeps every save from clearing, so the
// new file is safe without it. False when the folder cannot be locked at all
// (opened only as a place), which no clearing save can lock either.
bool lock_folder_shared(int folder_fd) {
  for (int i = 0; i < folder_wait_polls; ++i) {
    if (flock(folder_fd, LOCK_SH | LOCK_NB) == 0) {
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
    timeval pause = {0, folder_wait_poll_microseconds};
    select(0, nullptr, nullptr, nullptr, &pause);
  }
  return false;
}

// Creates a new file of the temporary pattern in the folder, never opening
// anything that is already there, and locks it: held until the file is
// renamed or gone, so that a save running at the same time does not take it
// for a leftover. Its name goes to `name`. -1 (errno set) when the folder
// takes no new file.
int create_temp(int folder_fd, char *name) {
  bool folder_locked = lock_folder_shared(folder_fd);
  int fd = -1;
  memcpy(name, temp_prefix, temp_prefix_length);
  for (int i = 0; i < temp_name_tries; ++i) {
    random_chars(name + temp_prefix_length, temp_random_chars);
    name[temp_prefix_length + temp_random_chars] = '\0';
    fd = openat(folder_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) {
      break;
    }
  }
  if (fd >= 0) {
    flock(fd, LOCK_EX | LOCK_NB);
  }
  if (folder_locked) {
    int saved = errno;
    flock(folder_fd, LOCK_UN);
    errno = saved;
  }
  return fd;
}

// Fills the new file: the old file's owner, permission bits, access ACL and
// security labels (or the mode a new file gets), the line, flushed to storage.
// `old_fd` is the old file open for writing, or -1 for a first save.
bool fill_temp(int fd, const struct stat *old, int old_fd, const char *line, size_t length) {
  if (old && fchown(fd, old->st_uid, old->st_gid) != 0) {
    // Not ours to give away (a save by another user): the file stays ours.
  }
  mode_t mode = old ? (old->st_mode & 07777) : new_file_mode();
  if (fchmod(fd, mode) != 0) {
    return false;
  }
  if (old_fd >= 0 && !copy_access_attributes(old_fd, fd, mode)) {
    return false;
  }
  return write_all(fd, line, length) && fsync(fd) == 0;
}

enum class replace_result { done, failed, cannot_rename };

// Renames the new file over the entry and flushes the folder. A target that
// a rename cannot replace (a file bind-mounted over its name) asks for a
// rewrite in place.
replace_result rename_over(int folder_fd, const char *temp, const char *name) {
  if (renameat(folder_fd, temp, folder_fd, name) != 0) {
    int reason = errno;
    unlinkat(folder_fd, temp, 0);
    errno = reason;
    return reason == EBUSY || reason == EXDEV ? replace_result::cannot_rename
                                              : replace_result::failed;
  }
  // A folder opened only as a place (no read right) cannot be flushed;
  // anything else that fails to flush it fails the save.
  bool flushed = fsync(folder_fd) == 0 || errno == EBADF || errno == EINVAL;
  return flushed ? replace_result::done : replace_result::failed;
}

// Whether the folder's entry `name` may be replaced with a file that carries
// the rights of `old`: it is still `old`, or a file with the very same owner,
// group, bits and one name (another save's new file, which copied them). No
// `old`: there is nothing to compare with, whatever is there now is replaced.
bool entry_is_still(int folder_fd, const char *name, const struct stat *old) {
  if (!old) {
    return true;
  }
  struct stat now;
  if (fstatat(folder_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      (same_file(old, &now) ||
       (S_ISREG(now.st_mode) && now.st_nlink == 1 && now.st_uid == old->st_uid &&
        now.st_gid == old->st_gid && (now.st_mode & 07777) == (old->st_mode & 07777)))) {
    return true;
  }
  errno = EAGAIN;  // another file took the name meanwhile: not with these rights
  return false;
}

// Replaces the entry `name` of the folder with a new file that holds the line:
// written, flushed, renamed over it, the folder flushed. With `old` (the file
// that was reached, open for writing as `old_fd`) the entry must still be that
// file when the rename comes: a file put there meanwhile, with rights of its
// own, is not replaced with the old one's.
replace_result replace_entry(int folder_fd, const char *name, const struct stat *old, int old_fd,
                             const char *line, size_t length) {
  if (!entry_is_still(folder_fd, name, old)) {
    return replace_result::failed;
  }
  remove_leftovers(folder_fd);
  char temp[temp_prefix_length + temp_random_chars + 1];
  int fd = create_temp(folder_fd, temp);
  if (fd < 0) {
    return errno == EEXIST ? replace_result::failed : replace_result::cannot_rename;
  }
  if (!fill_temp(fd, old, old_fd, line, length) || !entry_is_still(folder_fd, name, old)) {
    int reason = errno;
    unlinkat(folder_fd, temp, 0);
    close(fd);
    errno = reason;
    return replace_result::failed;
  }
  replace_result result = rename_over(folder_fd, temp, name);
  close_keeping_errno(fd);
  return result;
}

// Writes the line through `fd`, a descriptor of the file itself: over the
// start, then the rest cut off, then flushed; a FIFO or device just gets the
// line. A FIFO is written only while it has a reader, and never waited for.
int write_through(int fd, const struct stat *opened, const char *line, size_t length) {
  if (!S_ISFIFO(opened->st_mode)) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return -1;
    }
  }
  if (S_ISREG(opened->st_mode)) {
    ssize_t written = pwrite(fd, line, length, 0);
    if (written >= 0 && static_cast<size_t>(written) != length) {
      errno = EIO;
    }
    bool ok = written == static_cast<ssize_t>(length) &&
              ftruncate(fd, static_cast<off_t>(length)) == 0 && fsync(fd) == 0;
    return ok ? 0 : -1;
  }
  return write_all(fd, line, length) ? 0 : -1;
}

// Opens the path for writing, as a redirection would (never waiting, never
// creating); -1 with errno when this user may not, or when the path no
// longer reaches `reached`.
int open_for_writing(const char *path, const struct stat *reached) {
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !same_file(reached, &opened)) {
    close(fd);
    errno = EAGAIN;
    return -1;
  }
  return fd;
}

// A regular file may be rewritten in place only when it is this user's own
// with no other name: a name linked to another file (someone else's, or one
// of this user's kept elsewhere) must not lead a save into that file.
bool may_write_in_place(int fd, const struct stat *reached) {
  struct stat now;
  return fstat(fd, &now) == 0 && same_file(&now, reached) && now.st_nlink == 1 &&
         now.st_uid == geteuid();
}

// Replaces the regular file `fd` reaches (`reached` its status; `writable` the
// same file open for writing), in its folder, or writes it in place where a
// new file cannot take its name.
int replace_regular(const char *path, int fd, const struct stat *reached, int writable,
                    const char *line, size_t length) {
  char name[PATH_MAX];
  char folder[PATH_MAX];
  const char *base = nullptr;
  if (!reached_name(path, fd, reached, name, sizeof name) ||
      !split_path(name, folder, sizeof folder, &base)) {
    return -1;
  }
  int folder_fd = open_folder(folder);
  if (folder_fd < 0) {
    return -1;
  }
  replace_result result = replace_entry(folder_fd, base, reached, writable, line, length);
  close_keeping_errno(folder_fd);
  if (result == replace_result::cannot_rename && may_write_in_place(writable, reached)) {
    return write_through(writable, reached, line, length);
  }
  return result == replace_result::done ? 0 : -1;
}

// Saves over an existing file that `fd` reaches (`reached` its status). Only a
// file this user could open for writing is saved over: the rename needs only
// the folder's write right, but a redirection into a file that may not be
// written is refused, and so is the save.
int save_over(const char *path, int fd, const struct stat *reached, const char *line,
              size_t length) {
  if (!S_ISREG(reached->st_mode) && !S_ISCHR(reached->st_mode) && !S_ISFIFO(reached->st_mode)) {
    errno = S_ISDIR(reached->st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  int writable = open_for_writing(path, reached);
  if (writable < 0) {
    return -1;
  }
  int result = S_ISREG(reached->st_mode)
                   ? replace_regular(path, fd, reached, writable, line, length)
                   : write_through(writable, reached, line, length);
  close_keeping_errno(writable);
  return result;
}

// Saves where nothing is yet. A dangling symbolic link is followed as far as a
// shell redirection would be let follow it: the open that creates the file it
// names is the kernel's, then the new file is replaced like any other.
int save_new(const char *path, const char *line, size_t length) {
  struct stat link;
  if (lstat(path, &link) == 0) {
    if (!S_ISLNK(link.st_mode)) {
      errno = EAGAIN;  // created meanwhile
      return -1;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, new_file_mode());
    if (fd < 0) {
      return -1;
    }
    struct stat created;
    int result = fstat(fd, &created) == 0 ? save_over(path, fd, &created, line, length) : -1;
    close_keeping_errno(fd);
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
  replace_result result = replace_entry(folder_fd, base, nullptr, -1, line, length);
  close_keeping_errno(folder_fd);
  return result == replace_result::done ? 0 : -1;
}

// One attempt at the whole save.
int replace_once(const char *path, const char *text, size_t length) {
  // The file that an open of the path reaches, following symbolic links only
  // as far as the kernel lets this user follow them.
  int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT ? save_new(path, text, length) : -1;
  }
  struct stat reached;
  int result = fstat(fd, &reached) == 0 ? save_over(path, fd, &reached, text, length) : -1;
  close_keeping_errno(fd);
  return result;
}

}  // namespace

bool read_up_to(int fd, char *text, size_t size, size_t *length) {
  size_t used = 0;
  ssize_t got = 1;
  while (used < size - 1 && got > 0) {
    got = read(fd, text + used, size - 1 - used);
    if (got < 0 && errno == EINTR) {
      got = 1;
    } else if (got > 0) {
      used += static_cast<size_t>(got);
    }
  }
  text[used] = '\0';
  *length = used;
  return got >= 0;
}

int replace_file(const char *path, const char *text, size_t length) {
  if (path[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  // Another save (or anyone) may put a new file at the name while this one
  // works on the old: the save then starts again with what the name holds now,
  // so that its owner, bits and write right are those of the file replaced.
  int result = -1;
  for (int i = 0; i < replace_tries; ++i) {
    result = replace_once(path, text, length);
    if (result == 0 || errno != EAGAIN) {
      break;
    }
  }
  return result;
}
