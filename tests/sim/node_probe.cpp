// A client of the C library's file-status calls, built for the target as the
// tools are, so that every entry point a program may reach (the 64-bit-time
// ones on a 32-bit target, the versioned __xstat family older programs call)
// is tried on a path under the simulator.
//
//   node_probe PATH   one line per call: "CALL rc=0 type=chr rdev=MAJ:MIN"
//                     ("type=" and "rdev=" where the record's layout is this
//                     build's own), or "CALL rc=-1 errno=NAME"
// The descriptor calls (fstat and kin) take PATH opened read-only, when it
// opens.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// On a 64-bit target every variant fills this build's `struct stat`; on a
// 32-bit one only the default (64-bit time) calls do.
constexpr bool all_layouts_native = sizeof(void *) == 8;

const char *type_of(mode_t mode) {
  if (S_ISCHR(mode)) return "chr";
  if (S_ISREG(mode)) return "reg";
  if (S_ISDIR(mode)) return "dir";
  return "other";
}

void report(const char *call, int rc, const struct stat *st) {
  if (rc != 0) {
    printf("%s rc=%d errno=%s\n", call, rc, strerrorname_np(errno));
    return;
  }
  if (!st) {
    printf("%s rc=0\n", call);
    return;
  }
  printf("%s rc=0 type=%s rdev=%u:%u mode=%03o\n", call, type_of(st->st_mode), major(st->st_rdev),
         minor(st->st_rdev), st->st_mode & 07777);
}

template <typename F>
F symbol(const char *name) {
  void *p = dlsym(RTLD_DEFAULT, name);
  return reinterpret_cast<F>(p);
}

// The entry points reached by name, as a program linked against them would.
void versioned(const char *path, int fd) {
  alignas(16) unsigned char buf[512];
  const struct stat *native = all_layouts_native ? reinterpret_cast<struct stat *>(buf) : nullptr;
  const char *by_path[] = {"stat", "stat64", "lstat", "lstat64"};
  for (const char *name : by_path) {
    auto f = symbol<int (*)(const char *, void *)>(name);
    if (f) report(name, f(path, buf), native);
  }
  const char *by_fd[] = {"fstat", "fstat64"};
  for (const char *name : by_fd) {
    auto f = symbol<int (*)(int, void *)>(name);
    if (f && fd >= 0) report(name, f(fd, buf), native);
  }
  const char *at[] = {"fstatat", "fstatat64"};
  for (const char *name : at) {
    auto f = symbol<int (*)(int, const char *, void *, int)>(name);
    if (f) report(name, f(AT_FDCWD, path, buf, 0), native);
  }
  const char *xstat[] = {"__xstat", "__xstat64", "__lxstat", "__lxstat64"};
  // _STAT_VER of the record these calls fill.
#if defined(__x86_64__)
  const int ver = 1;
#elif defined(__aarch64__)
  const int ver = 0;
#else
  const int ver = 3;
#endif
  for (const char *name : xstat) {
    auto f = symbol<int (*)(int, const char *, void *)>(name);
    if (f) report(name, f(ver, path, buf), native);
  }
  const char *fxstat[] = {"__fxstat", "__fxstat64"};
  for (const char *name : fxstat) {
    auto f = symbol<int (*)(int, int, void *)>(name);
    if (f && fd >= 0) report(name, f(ver, fd, buf), native);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: node_probe PATH\n");
    return 2;
  }
  const char *path = argv[1];
  int fd = open(path, O_RDONLY);
  struct stat st;
  // The calls as this build makes them (the 64-bit-time ones on 32-bit ARM).
  report("default-stat", stat(path, &st), &st);
  report("default-lstat", lstat(path, &st), &st);
  report("default-fstatat", fstatat(AT_FDCWD, path, &st, 0), &st);
  if (fd >= 0) {
    report("default-fstat", fstat(fd, &st), &st);
    report("default-fstatat-empty", fstatat(fd, "", &st, AT_EMPTY_PATH), &st);
  }
  struct statx stx;
  int rc = statx(AT_FDCWD, path, 0, STATX_BASIC_STATS, &stx);
  if (rc == 0) {
    printf("statx rc=0 type=%s rdev=%u:%u mode=%03o\n", type_of(stx.stx_mode), stx.stx_rdev_major,
           stx.stx_rdev_minor, stx.stx_mode & 07777);
  } else {
    report("statx", rc, nullptr);
  }
  report("access-F", access(path, F_OK), nullptr);
  report("access-RW", access(path, R_OK | W_OK), nullptr);
  report("access-X", access(path, X_OK), nullptr);
  report("faccessat-RW", faccessat(AT_FDCWD, path, R_OK | W_OK, 0), nullptr);
  report("euidaccess-RW", euidaccess(path, R_OK | W_OK), nullptr);
  versioned(path, fd);
  if (fd >= 0) close(fd);
  return 0;
}
