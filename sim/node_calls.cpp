// The file-status calls on simulated nodes: access, stat and their kin.
//
// A program asks whether a node is there (access), and what it is (stat),
// before it opens it. A simulated RTC or framebuffer node is a character
// device of its model's number, owned by root with mode 0600 as udev makes
// them, whatever is at its path on the host (a test needs no file there); a
// node that is configured but gone is absent (ENOENT). Every other path goes
// to the real function.
//
// The C library has a symbol for each record layout it ever had: on a 64-bit
// target they all share `struct stat`; on a 32-bit one only the time64
// variants (`__stat64_time64` and its kin, what this library is built with)
// do. A call through any other variant is answered by the real function on
// a character device of the host (/dev/null), so the node shows as one in
// every layout; only the native ones also carry the node's device number.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "devsim.h"

namespace {

constexpr const char *stand_in = "/dev/null";
constexpr bool native_layouts_shared = sizeof(void *) == 8;

// The next definition of `name`; the __xstat family is left in newer C
// libraries only under the version of the target's first glibc.
template <typename F>
F real_symbol(const char *name, F *cache) {
  if (!*cache) {
    void *p = dlsym(RTLD_NEXT, name);
    const char *const first_versions[] = {"GLIBC_2.2.5", "GLIBC_2.4", "GLIBC_2.17", "GLIBC_2.0"};
    for (const char *version : first_versions)
      if (!p) p = dlvsym(RTLD_NEXT, name, version);
    *cache = reinterpret_cast<F>(p);
  }
  return *cache;
}

devsim_node_presence lookup(const char *path, int fd, devsim_node *node) {
  if (!devsim_config_path()) return devsim_node_presence::not_simulated;
  return devsim_find_node(path, fd, node);
}

// The node a path names: absolute paths, or relative ones from the working
// folder (configured paths are absolute, so those never match).
devsim_node_presence lookup_path(const char *path, devsim_node *node) {
  if (!path) return devsim_node_presence::not_simulated;
  return lookup(path, -1, node);
}

// The node of an *at call: its path, or with AT_EMPTY_PATH and "" the
// descriptor itself.
devsim_node_presence lookup_at(int dirfd, const char *path, int flags, devsim_node *node) {
  if (path && !*path && (flags & AT_EMPTY_PATH)) return lookup(nullptr, dirfd, node);
  if (!path || (path[0] != '/' && dirfd != AT_FDCWD)) return devsim_node_presence::not_simulated;
  return lookup(path, -1, node);
}

void show_as_node(struct stat *st, const devsim_node &node) {
  st->st_mode = S_IFCHR | 0600;
  st->st_uid = 0;
  st->st_gid = 0;
  st->st_size = 0;
  st->st_rdev = makedev(node.major_number, node.minor_number);
}

void show_as_node(struct statx *stx, const devsim_node &node) {
  stx->stx_mode = S_IFCHR | 0600;
  stx->stx_uid = 0;
  stx->stx_gid = 0;
  stx->stx_size = 0;
  stx->stx_rdev_major = node.major_number;
  stx->stx_rdev_minor = node.minor_number;
}

int absent() {
  errno = ENOENT;
  return -1;
}

// A descriptor of the stand-in, for the calls that take one.
int stand_in_fd() { return devsim_resolve_real()->open(stand_in, O_RDONLY | O_CLOEXEC); }

// Closed keeping the errno of the call it served.
void close_stand_in(int fd) {
  int saved = errno;
  devsim_resolve_real()->close(fd);
  errno = saved;
}

}  // namespace

// ---- stat, lstat (path, record) ---------------------------------------------

#define DEFINE_PATH_STAT(entry, symbol, native)                                  \
  extern "C" int entry(const char *path, void *buf) DEVSIM_SYMBOL(symbol);       \
  extern "C" int entry(const char *path, void *buf) {                            \
    static int (*real)(const char *, void *) = nullptr;                          \
    auto f = real_symbol(symbol, &real);                                         \
    if (!f) return absent();                                                     \
    devsim_node node;                                                            \
    switch (lookup_path(path, &node)) {                                          \
      case devsim_node_presence::not_simulated:                                  \
        return f(path, buf);                                                     \
      case devsim_node_presence::absent:                                         \
        devsim_note_call(symbol);                                                \
        return absent();                                                         \
      case devsim_node_presence::present:                                        \
        break;                                                                   \
    }                                                                            \
    devsim_note_call(symbol);                                                    \
    int r = f(stand_in, buf);                                                    \
    if (r == 0 && (native)) show_as_node(static_cast<struct stat *>(buf), node); \
    return r;                                                                    \
  }

// ---- fstat (descriptor, record) ----------------------------------------------

#define DEFINE_FD_STAT(entry, symbol, native)                                           \
  extern "C" int entry(int fd, void *buf) DEVSIM_SYMBOL(symbol);                        \
  extern "C" int entry(int fd, void *buf) {                                             \
    static int (*real)(int, void *) = nullptr;                                          \
    auto f = real_symbol(symbol, &real);                                                \
    if (!f) return absent();                                                            \
    devsim_node node;                                                                   \
    if (lookup(nullptr, fd, &node) != devsim_node_presence::present) return f(fd, buf); \
    devsim_note_call(symbol);                                                           \
    int stand_fd = stand_in_fd();                                                       \
    if (stand_fd < 0) return -1;                                                        \
    int r = f(stand_fd, buf);                                                           \
    close_stand_in(stand_fd);                                                           \
    if (r == 0 && (native)) show_as_node(static_cast<struct stat *>(buf), node);        \
    return r;                                                                           \
  }

// ---- fstatat (folder, path, record, flags) --------------------------------------

#define DEFINE_AT_STAT(entry, symbol, native)                                                    \
  extern "C" int entry(int dirfd, const char *path, void *buf, int flags) DEVSIM_SYMBOL(symbol); \
  extern "C" int entry(int dirfd, const char *path, void *buf, int flags) {                      \
    static int (*real)(int, const char *, void *, int) = nullptr;                                \
    auto f = real_symbol(symbol, &real);                                                         \
    if (!f) return absent();                                                                     \
    devsim_node node;                                                                            \
    switch (lookup_at(dirfd, path, flags, &node)) {                                              \
      case devsim_node_presence::not_simulated:                                                  \
        return f(dirfd, path, buf, flags);                                                       \
      case devsim_node_presence::absent:                                                         \
        devsim_note_call(symbol);                                                                \
        return absent();                                                                         \
      case devsim_node_presence::present:                                                        \
        break;                                                                                   \
    }                                                                                            \
    devsim_note_call(symbol);                                                                    \
    int r = f(AT_FDCWD, stand_in, buf, flags & ~AT_EMPTY_PATH);                                  \
    if (r == 0 && (native)) show_as_node(static_cast<struct stat *>(buf), node);                 \
    return r;                                                                                    \
  }

// ---- the versioned entry points older programs call (__xstat and kin) ------------

#define DEFINE_XSTAT(entry, symbol, native)                                         \
  extern "C" int entry(int ver, const char *path, void *buf) DEVSIM_SYMBOL(symbol); \
  extern "C" int entry(int ver, const char *path, void *buf) {                      \
    static int (*real)(int, const char *, void *) = nullptr;                        \
    auto f = real_symbol(symbol, &real);                                            \
    if (!f) return absent();                                                        \
    devsim_node node;                                                               \
    switch (lookup_path(path, &node)) {                                             \
      case devsim_node_presence::not_simulated:                                     \
        return f(ver, path, buf);                                                   \
      case devsim_node_presence::absent:                                            \
        devsim_note_call(symbol);                                                   \
        return absent();                                                            \
      case devsim_node_presence::present:                                           \
        break;                                                                      \
    }                                                                               \
    devsim_note_call(symbol);                                                       \
    int r = f(ver, stand_in, buf);                                                  \
    if (r == 0 && (native)) show_as_node(static_cast<struct stat *>(buf), node);    \
    return r;                                                                       \
  }

#define DEFINE_FXSTAT(entry, symbol, native)                                                 \
  extern "C" int entry(int ver, int fd, void *buf) DEVSIM_SYMBOL(symbol);                    \
  extern "C" int entry(int ver, int fd, void *buf) {                                         \
    static int (*real)(int, int, void *) = nullptr;                                          \
    auto f = real_symbol(symbol, &real);                                                     \
    if (!f) return absent();                                                                 \
    devsim_node node;                                                                        \
    if (lookup(nullptr, fd, &node) != devsim_node_presence::present) return f(ver, fd, buf); \
    devsim_note_call(symbol);                                                                \
    int stand_fd = stand_in_fd();                                                            \
    if (stand_fd < 0) return -1;                                                             \
    int r = f(ver, stand_fd, buf);                                                           \
    close_stand_in(stand_fd);                                                                \
    if (r == 0 && (native)) show_as_node(static_cast<struct stat *>(buf), node);             \
    return r;                                                                                \
  }

#define DEFINE_FXSTATAT(entry, symbol, native)                                       \
  extern "C" int entry(int ver, int dirfd, const char *path, void *buf, int flags)   \
      DEVSIM_SYMBOL(symbol);                                                         \
  extern "C" int entry(int ver, int dirfd, const char *path, void *buf, int flags) { \
    static int (*real)(int, int, const char *, void *, int) = nullptr;               \
    auto f = real_symbol(symbol, &real);                                             \
    if (!f) return absent();                                                         \
    devsim_node node;                                                                \
    switch (lookup_at(dirfd, path, flags, &node)) {                                  \
      case devsim_node_presence::not_simulated:                                      \
        return f(ver, dirfd, path, buf, flags);                                      \
      case devsim_node_presence::absent:                                             \
        devsim_note_call(symbol);                                                    \
        return absent();                                                             \
      case devsim_node_presence::present:                                            \
        break;                                                                       \
    }                                                                                \
    devsim_note_call(symbol);                                                        \
    int r = f(ver, AT_FDCWD, stand_in, buf, flags & ~AT_EMPTY_PATH);                 \
    if (r == 0 && (native)) show_as_node(static_cast<struct stat *>(buf), node);     \
    return r;                                                                        \
  }

DEFINE_PATH_STAT(devsim_stat, "stat", native_layouts_shared)
DEFINE_PATH_STAT(devsim_stat64, "stat64", native_layouts_shared)
DEFINE_PATH_STAT(devsim_lstat, "lstat", native_layouts_shared)
DEFINE_PATH_STAT(devsim_lstat64, "lstat64", native_layouts_shared)
DEFINE_FD_STAT(devsim_fstat, "fstat", native_layouts_shared)
DEFINE_FD_STAT(devsim_fstat64, "fstat64", native_layouts_shared)
DEFINE_AT_STAT(devsim_fstatat, "fstatat", native_layouts_shared)
DEFINE_AT_STAT(devsim_fstatat64, "fstatat64", native_layouts_shared)
DEFINE_XSTAT(devsim_xstat, "__xstat", native_layouts_shared)
DEFINE_XSTAT(devsim_xstat64, "__xstat64", native_layouts_shared)
DEFINE_XSTAT(devsim_lxstat, "__lxstat", native_layouts_shared)
DEFINE_XSTAT(devsim_lxstat64, "__lxstat64", native_layouts_shared)
DEFINE_FXSTAT(devsim_fxstat, "__fxstat", native_layouts_shared)
DEFINE_FXSTAT(devsim_fxstat64, "__fxstat64", native_layouts_shared)
DEFINE_FXSTATAT(devsim_fxstatat, "__fxstatat", native_layouts_shared)
DEFINE_FXSTATAT(devsim_fxstatat64, "__fxstatat64", native_layouts_shared)
#if __SIZEOF_POINTER__ == 4
// What a 32-bit program built with 64-bit time calls: this library's own layout.
DEFINE_PATH_STAT(devsim_stat64_time64, "__stat64_time64", true)
DEFINE_PATH_STAT(devsim_lstat64_time64, "__lstat64_time64", true)
DEFINE_FD_STAT(devsim_fstat64_time64, "__fstat64_time64", true)
DEFINE_AT_STAT(devsim_fstatat64_time64, "__fstatat64_time64", true)
#endif

// ---- statx ------------------------------------------------------------------------

extern "C" int devsim_statx(int dirfd, const char *path, int flags, unsigned mask, void *buf)
    DEVSIM_SYMBOL("statx");
extern "C" int devsim_statx(int dirfd, const char *path, int flags, unsigned mask, void *buf) {
  static int (*real)(int, const char *, int, unsigned, void *) = nullptr;
  auto f = real_symbol("statx", &real);
  if (!f) return absent();
  devsim_node node;
  switch (lookup_at(dirfd, path, flags, &node)) {
    case devsim_node_presence::not_simulated:
      return f(dirfd, path, flags, mask, buf);
    case devsim_node_presence::absent:
      devsim_note_call("statx");
      return absent();
    case devsim_node_presence::present:
      break;
  }
  devsim_note_call("statx");
  int r = f(AT_FDCWD, stand_in, flags & ~AT_EMPTY_PATH, mask, buf);
  if (r == 0) show_as_node(static_cast<struct statx *>(buf), node);
  return r;
}

// ---- access and kin -----------------------------------------------------------------

namespace {

// A node is there, readable and writable (the simulator answers its opens
// whatever the caller's rights), and, as a device, not executable.
int answer_access(devsim_node_presence p, int mode) {
  if (p == devsim_node_presence::absent) return absent();
  if (mode & X_OK) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

}  // namespace

#define DEFINE_ACCESS(entry, symbol)                                      \
  extern "C" int entry(const char *path, int mode) DEVSIM_SYMBOL(symbol); \
  extern "C" int entry(const char *path, int mode) {                      \
    static int (*real)(const char *, int) = nullptr;                      \
    devsim_node node;                                                     \
    devsim_node_presence p = lookup_path(path, &node);                    \
    if (p != devsim_node_presence::not_simulated) {                       \
      devsim_note_call(symbol);                                           \
      return answer_access(p, mode);                                      \
    }                                                                     \
    auto f = real_symbol(symbol, &real);                                  \
    return f ? f(path, mode) : absent();                                  \
  }

DEFINE_ACCESS(devsim_access, "access")
DEFINE_ACCESS(devsim_euidaccess, "euidaccess")
DEFINE_ACCESS(devsim_eaccess, "eaccess")

extern "C" int devsim_faccessat(int dirfd, const char *path, int mode, int flags)
    DEVSIM_SYMBOL("faccessat");
extern "C" int devsim_faccessat(int dirfd, const char *path, int mode, int flags) {
  static int (*real)(int, const char *, int, int) = nullptr;
  devsim_node node;
  devsim_node_presence p = lookup_at(dirfd, path, flags, &node);
  if (p != devsim_node_presence::not_simulated) {
    devsim_note_call("faccessat");
    return answer_access(p, mode);
  }
  auto f = real_symbol("faccessat", &real);
  return f ? f(dirfd, path, mode, flags) : absent();
}
