// Interposition core of the device simulator: the open family, close, ioctl
// and the mappings. Each call is offered to the device modules; a call that no
// module claims goes to the C library's own function, found with
// dlsym(RTLD_NEXT) so that another preloaded library (a sanitizer runtime) may
// stand before this one.
//
// The entry points are given their symbol names with asm labels: on 32-bit
// targets built with 64-bit file offsets and time the headers rename "open",
// "mmap" and "ioctl" to their 64-bit variants, and both variants must be
// defined here side by side.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "devsim.h"
#include "random_sim.h"
#include "vclock.h"

namespace {

using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using open2_fn = int (*)(const char *, int);
using openat2_fn = int (*)(int, const char *, int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using mmap32_fn = void *(*)(void *, size_t, int, int, int, long);
using mmap64_fn = void *(*)(void *, size_t, int, int, int, long long);

// The real functions behind every entry point defined here.
struct real_entry_points {
  open_fn open, open64;
  openat_fn openat, openat64;
  open2_fn open_2, open64_2;
  openat2_fn openat_2, openat64_2;
  ioctl_fn ioctl, ioctl_time64;
  mmap32_fn mmap;
  mmap64_fn mmap64;
};

devsim_real g_real;
real_entry_points g_entry;
bool g_resolved = false;
bool g_configured = false;
// "log deferred": log lines are kept in memory and written when the process
// exits, so that no file is written inside a timed window of a real-time run
// (a tick wait ends with a close, which is logged).
bool g_log_deferred = false;
char g_log_buffer[65536];
size_t g_log_used = 0;
const char *g_config_path = nullptr;
int g_config_line = 0;  // line of the configuration being read, for messages

template <typename F>
F next_symbol(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void resolve_all() {
  if (g_resolved) return;
  g_entry.open = next_symbol<open_fn>("open");
  g_entry.open64 = next_symbol<open_fn>("open64");
  g_entry.openat = next_symbol<openat_fn>("openat");
  g_entry.openat64 = next_symbol<openat_fn>("openat64");
  g_entry.open_2 = next_symbol<open2_fn>("__open_2");
  g_entry.open64_2 = next_symbol<open2_fn>("__open64_2");
  g_entry.openat_2 = next_symbol<openat2_fn>("__openat_2");
  g_entry.openat64_2 = next_symbol<openat2_fn>("__openat64_2");
  g_entry.ioctl = next_symbol<ioctl_fn>("ioctl");
  g_entry.ioctl_time64 = next_symbol<ioctl_fn>("__ioctl_time64");
  g_entry.mmap = next_symbol<mmap32_fn>("mmap");
  g_entry.mmap64 = next_symbol<mmap64_fn>("mmap64");
  if (!g_entry.open64) g_entry.open64 = g_entry.open;
  if (!g_entry.openat64) g_entry.openat64 = g_entry.openat;
  if (!g_entry.ioctl_time64) g_entry.ioctl_time64 = g_entry.ioctl;
  if (!g_entry.mmap64) g_entry.mmap64 = next_symbol<mmap64_fn>("mmap");

  g_real.open = g_entry.open64;
  g_real.close = next_symbol<int (*)(int)>("close");
  g_real.ioctl = g_entry.ioctl;
  g_real.mmap = reinterpret_cast<void *(*)(void *, size_t, int, int, int, off_t)>(
      sizeof(off_t) == 8 ? reinterpret_cast<void *>(g_entry.mmap64)
                         : reinterpret_cast<void *>(g_entry.mmap));
  g_real.munmap = next_symbol<int (*)(void *, size_t)>("munmap");
  g_resolved = true;
}

// The configuration is read with stdio, whose opens stay inside the C library
// and do not come back here.
void read_configuration() {
  g_configured = true;
  const char *path = getenv("DEVSIM_CONFIG");
  if (!path || !*path) return;
  g_config_path = path;
  FILE *f = fopen(path, "r");
  // A configuration that cannot be read would simulate nothing, and the
  // process would reach the host's devices and clocks instead.
  if (!f) {
    devsim_config_error("cannot read the configuration: %s", strerror(errno));
    return;  // not reached; for the static checkers
  }
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    ++g_config_line;
    line[strcspn(line, "\r\n")] = '\0';
    const char *p = line + strspn(line, " \t");
    if (*p == '\0' || *p == '#') continue;
    if (strchr(p, '#'))
      devsim_config_error(
          "a '#' inside a line is not a comment (only lines that begin with '#' are): %s", p);
    if (strcmp(p, "log deferred") == 0) {
      g_log_deferred = true;
      continue;
    }
    bool taken = vclock_configure(p) || rtc_sim_configure(p) || fb_sim_configure(p) ||
                 random_sim_configure(p);
    if (!taken) devsim_config_error("unknown kind of line: %s", p);
  }
  g_config_line = 0;
  fclose(f);
}

// The clock and the modules' lasting state, once the configuration is known.
void prepare_modules() {
  if (!g_config_path) return;
  vclock_prepare();
  rtc_sim_prepare();
}

// Counts of intercepted calls, by entry point; names are string literals.
struct call_count {
  const char *name;
  unsigned long long count;
};
call_count g_calls[48];
int g_call_kinds = 0;

// Mode argument of the open family: present only when a file may be created.
bool open_takes_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

bool simulated_open(const char *path, int flags, int *fd) {
  devsim_ensure_configured();
  if (!g_config_path || !path) return false;
  if (rtc_sim_open(path, flags, fd)) return true;
  if (fb_sim_open(path, flags, fd)) return true;
  return false;
}

bool simulated_openat(int dirfd, const char *path, int flags, int *fd) {
  if (!path || (path[0] != '/' && dirfd != AT_FDCWD)) return false;
  return simulated_open(path, flags, fd);
}

bool simulated_ioctl(int fd, unsigned long request, void *arg, int *result) {
  devsim_ensure_configured();
  if (!g_config_path) return false;
  if (rtc_sim_ioctl(fd, request, arg, result)) return true;
  if (fb_sim_ioctl(fd, request, arg, result)) return true;
  return false;
}

bool simulated_mmap(void *addr, size_t length, int prot, int flags, int fd, long long offset,
                    void **result) {
  devsim_ensure_configured();
  if (!g_config_path) return false;
  return fb_sim_mmap(addr, length, prot, flags, fd, offset, result);
}

__attribute__((constructor)) void devsim_start() {
  resolve_all();
  devsim_ensure_configured();
  vclock_start_answering();
}

FILE *open_log() {
  char path[4096];
  if (snprintf(path, sizeof path, "%s.log", g_config_path) >= static_cast<int>(sizeof path))
    return nullptr;
  return fopen(path, "a");
}

void flush_deferred_log() {
  if (g_log_used == 0) return;
  if (FILE *f = open_log()) {
    fwrite(g_log_buffer, 1, g_log_used, f);
    fclose(f);
  }
  g_log_used = 0;
}

__attribute__((destructor)) void devsim_finish() {
  if (!g_config_path) return;
  if (g_call_kinds > 0) {
    char line[2048];
    size_t used = static_cast<size_t>(
        snprintf(line, sizeof line, "calls pid=%d", static_cast<int>(getpid())));
    for (int i = 0; i < g_call_kinds && used < sizeof line; ++i)
      used += static_cast<size_t>(
          snprintf(line + used, sizeof line - used, " %s=%llu", g_calls[i].name, g_calls[i].count));
    devsim_log("%s", line);
  }
  flush_deferred_log();
  g_log_deferred = false;  // what is logged after this is written at once
}

}  // namespace

const devsim_real *devsim_resolve_real() {
  resolve_all();
  return &g_real;
}

void devsim_ensure_configured() {
  resolve_all();
  if (g_configured) return;
  read_configuration();
  prepare_modules();
}

const char *devsim_config_path() {
  devsim_ensure_configured();
  return g_config_path;
}

void devsim_config_error(const char *format, ...) {
  fprintf(stderr, "devsim: %s:%d: ", g_config_path ? g_config_path : "?", g_config_line);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  _exit(125);
}

void devsim_log(const char *format, ...) {
  if (!g_config_path) return;
  if (g_log_deferred) {
    va_list args;
    va_start(args, format);
    size_t room = sizeof g_log_buffer - g_log_used;
    int n = vsnprintf(g_log_buffer + g_log_used, room, format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) + 1 < room) {
      g_log_used += static_cast<size_t>(n);
      g_log_buffer[g_log_used++] = '\n';
      return;
    }
    flush_deferred_log();  // full: write what is kept, then this line at once
  }
  FILE *f = open_log();
  if (!f) return;
  va_list args;
  va_start(args, format);
  vfprintf(f, format, args);
  va_end(args);
  fputc('\n', f);
  fclose(f);
}

void devsim_note_call(const char *name) {
  for (int i = 0; i < g_call_kinds; ++i) {
    if (g_calls[i].name == name || strcmp(g_calls[i].name, name) == 0) {
      ++g_calls[i].count;
      return;
    }
  }
  if (g_call_kinds < static_cast<int>(sizeof g_calls / sizeof g_calls[0]))
    g_calls[g_call_kinds++] = {name, 1};
}

// ---- The open family ----------------------------------------------------

#define DEFINE_OPEN(entry, symbol, field)                                       \
  extern "C" int entry(const char *path, int flags, ...) DEVSIM_SYMBOL(symbol); \
  extern "C" int entry(const char *path, int flags, ...) {                      \
    resolve_all();                                                              \
    mode_t mode = 0;                                                            \
    if (open_takes_mode(flags)) {                                               \
      va_list args;                                                             \
      va_start(args, flags);                                                    \
      mode = static_cast<mode_t>(va_arg(args, int));                            \
      va_end(args);                                                             \
    }                                                                           \
    int fd;                                                                     \
    if (simulated_open(path, flags, &fd)) {                                     \
      devsim_note_call(symbol);                                                 \
      return fd;                                                                \
    }                                                                           \
    return g_entry.field(path, flags, mode);                                    \
  }

DEFINE_OPEN(devsim_open, "open", open)
DEFINE_OPEN(devsim_open64, "open64", open64)

#define DEFINE_OPENAT(entry, symbol, field)                                                \
  extern "C" int entry(int dirfd, const char *path, int flags, ...) DEVSIM_SYMBOL(symbol); \
  extern "C" int entry(int dirfd, const char *path, int flags, ...) {                      \
    resolve_all();                                                                         \
    mode_t mode = 0;                                                                       \
    if (open_takes_mode(flags)) {                                                          \
      va_list args;                                                                        \
      va_start(args, flags);                                                               \
      mode = static_cast<mode_t>(va_arg(args, int));                                       \
      va_end(args);                                                                        \
    }                                                                                      \
    int fd;                                                                                \
    if (simulated_openat(dirfd, path, flags, &fd)) {                                       \
      devsim_note_call(symbol);                                                            \
      return fd;                                                                           \
    }                                                                                      \
    return g_entry.field(dirfd, path, flags, mode);                                        \
  }

DEFINE_OPENAT(devsim_openat, "openat", openat)
DEFINE_OPENAT(devsim_openat64, "openat64", openat64)

// The fortified variants that take no mode (built with _FORTIFY_SOURCE).
extern "C" int devsim_open_2(const char *path, int flags) DEVSIM_SYMBOL("__open_2");
extern "C" int devsim_open_2(const char *path, int flags) {
  resolve_all();
  int fd;
  if (simulated_open(path, flags, &fd)) {
    devsim_note_call("__open_2");
    return fd;
  }
  return g_entry.open_2 ? g_entry.open_2(path, flags) : g_entry.open(path, flags);
}

extern "C" int devsim_open64_2(const char *path, int flags) DEVSIM_SYMBOL("__open64_2");
extern "C" int devsim_open64_2(const char *path, int flags) {
  resolve_all();
  int fd;
  if (simulated_open(path, flags, &fd)) {
    devsim_note_call("__open64_2");
    return fd;
  }
  return g_entry.open64_2 ? g_entry.open64_2(path, flags) : g_entry.open64(path, flags);
}

extern "C" int devsim_openat_2(int dirfd, const char *path, int flags) DEVSIM_SYMBOL("__openat_2");
extern "C" int devsim_openat_2(int dirfd, const char *path, int flags) {
  resolve_all();
  int fd;
  if (simulated_openat(dirfd, path, flags, &fd)) {
    devsim_note_call("__openat_2");
    return fd;
  }
  return g_entry.openat_2 ? g_entry.openat_2(dirfd, path, flags)
                          : g_entry.openat(dirfd, path, flags);
}

extern "C" int devsim_openat64_2(int dirfd, const char *path, int flags)
    DEVSIM_SYMBOL("__openat64_2");
extern "C" int devsim_openat64_2(int dirfd, const char *path, int flags) {
  resolve_all();
  int fd;
  if (simulated_openat(dirfd, path, flags, &fd)) {
    devsim_note_call("__openat64_2");
    return fd;
  }
  return g_entry.openat64_2 ? g_entry.openat64_2(dirfd, path, flags)
                            : g_entry.openat64(dirfd, path, flags);
}

// ---- close ----------------------------------------------------------------

extern "C" int devsim_close(int fd) DEVSIM_SYMBOL("close");
extern "C" int devsim_close(int fd) {
  resolve_all();
  if (g_config_path) {
    rtc_sim_close(fd);
    fb_sim_close(fd);
  }
  return g_real.close(fd);
}

// ---- ioctl ----------------------------------------------------------------

namespace {

// Both entry points end here; name is the one the program called.
int answer_ioctl(int fd, unsigned long request, void *arg, const char *name, ioctl_fn real) {
  int result;
  if (simulated_ioctl(fd, request, arg, &result)) {
    devsim_note_call(name);
    return result;
  }
  return real(fd, request, arg);
}

}  // namespace

extern "C" int devsim_ioctl(int fd, unsigned long request, ...) DEVSIM_SYMBOL("ioctl");
extern "C" int devsim_ioctl(int fd, unsigned long request, ...) {
  resolve_all();
  va_list args;
  va_start(args, request);
  void *arg = va_arg(args, void *);
  va_end(args);
  return answer_ioctl(fd, request, arg, "ioctl", g_entry.ioctl);
}

// 32-bit targets built with 64-bit time call this one instead of ioctl.
extern "C" int devsim_ioctl_time64(int fd, unsigned long request, ...)
    DEVSIM_SYMBOL("__ioctl_time64");
extern "C" int devsim_ioctl_time64(int fd, unsigned long request, ...) {
  resolve_all();
  va_list args;
  va_start(args, request);
  void *arg = va_arg(args, void *);
  va_end(args);
  return answer_ioctl(fd, request, arg, "__ioctl_time64", g_entry.ioctl_time64);
}

// ---- mappings -------------------------------------------------------------

extern "C" void *devsim_mmap(void *addr, size_t length, int prot, int flags, int fd, long offset)
    DEVSIM_SYMBOL("mmap");
extern "C" void *devsim_mmap(void *addr, size_t length, int prot, int flags, int fd, long offset) {
  resolve_all();
  void *result;
  if (fd >= 0 && simulated_mmap(addr, length, prot, flags, fd, offset, &result)) {
    devsim_note_call("mmap");
    return result;
  }
  return g_entry.mmap(addr, length, prot, flags, fd, offset);
}

extern "C" void *devsim_mmap64(void *addr, size_t length, int prot, int flags, int fd,
                               long long offset) DEVSIM_SYMBOL("mmap64");
extern "C" void *devsim_mmap64(void *addr, size_t length, int prot, int flags, int fd,
                               long long offset) {
  resolve_all();
  void *result;
  if (fd >= 0 && simulated_mmap(addr, length, prot, flags, fd, offset, &result)) {
    devsim_note_call("mmap64");
    return result;
  }
  return g_entry.mmap64(addr, length, prot, flags, fd, offset);
}

extern "C" int devsim_munmap(void *addr, size_t length) DEVSIM_SYMBOL("munmap");
extern "C" int devsim_munmap(void *addr, size_t length) {
  resolve_all();
  int result;
  if (g_config_path && fb_sim_munmap(addr, length, &result)) {
    devsim_note_call("munmap");
    return result;
  }
  return g_real.munmap(addr, length);
}
