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

// The models' table, as the linker gathers it (devsim.h).
extern "C" const devsim_model *const __start_devsim_models[]
    __attribute__((weak, visibility("hidden")));
// The linker defines the start and stop symbols itself for a section whose name is a valid C
// identifier, so no source file does. They are weak so that a build with no model still links:
// both are then null and the walk ends before its first step. Hidden visibility keeps them bound
// to this library's own table.
extern "C" const devsim_model *const __stop_devsim_models[]
    __attribute__((weak, visibility("hidden")));

namespace {

// Walks the table: `for (model_iterator m; m.more(); m.next()) m->hook`.
struct model_iterator {
  // The entries are pointers to models, so stepping moves by one word and operator-> gives the
  // model itself. Models come in the order the linker placed them, and nothing here should depend
  // on that order; prepare_rank exists for what does.
  const devsim_model *const *at = __start_devsim_models;
  bool more() const { return at != __stop_devsim_models; }
  void next() { ++at; }
  const devsim_model *operator->() const { return *at; }
};

using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using open2_fn = int (*)(const char *, int);
using openat2_fn = int (*)(int, const char *, int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using mmap32_fn = void *(*)(void *, size_t, int, int, int, long);
using mmap64_fn = void *(*)(void *, size_t, int, int, int, long long);

// The real functions behind every entry point defined here.
struct real_entry_points {
  // Pointers that may stay null after resolve_all(): the fortified `_2` variants, whose entry
  // points test them and fall back. The 64-bit names get a substitute in resolve_all() and are
  // called without a test.
  open_fn open, open64;
  openat_fn openat, openat64;
  open2_fn open_2, open64_2;
  openat2_fn openat_2, openat64_2;
  ioctl_fn ioctl, ioctl_time64;
  mmap32_fn mmap;
  mmap64_fn mmap64;
};

// real_functions is the small set handed to the models through devsim_resolve_real(). real_entries
// has one pointer for each symbol variant, so that a call the models decline goes on to the
// function of the same name the program asked for.
devsim_real real_functions;
real_entry_points real_entries;
// Both flags have constant initial values, so they are already valid when another library's
// constructor makes an intercepted call before devsim_start() has run.
bool resolved = false;
bool configured = false;
// "log deferred": log lines are kept in memory and written when the process
// exits, so that no file is written inside a timed window of a real-time run
// (a tick wait ends with a close, which is logged).
bool log_deferred = false;
// Holds log_used bytes of finished lines, each with its newline and without a terminating zero.
// Whatever lies beyond log_used is scratch and is not written out.
char log_buffer[65536];
size_t log_used = 0;
// Null means that the simulator is off. The pointer is set while the configuration is being read,
// before the models are prepared, and close and munmap test it directly instead of starting that
// reading.
const char *config_path = nullptr;
int config_line = 0;  // line of the configuration being read, for messages

// RTLD_NEXT searches the libraries after this one, so the lookup cannot find the entry points
// defined below and call them in a circle. The result is null when no later library has the
// symbol.
template <typename F>
F next_symbol(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void resolve_all() {
  if (resolved) return;
  real_entries.open = next_symbol<open_fn>("open");
  real_entries.open64 = next_symbol<open_fn>("open64");
  real_entries.openat = next_symbol<openat_fn>("openat");
  real_entries.openat64 = next_symbol<openat_fn>("openat64");
  real_entries.open_2 = next_symbol<open2_fn>("__open_2");
  real_entries.open64_2 = next_symbol<open2_fn>("__open64_2");
  real_entries.openat_2 = next_symbol<openat2_fn>("__openat_2");
  real_entries.openat64_2 = next_symbol<openat2_fn>("__openat64_2");
  real_entries.ioctl = next_symbol<ioctl_fn>("ioctl");
  real_entries.ioctl_time64 = next_symbol<ioctl_fn>("__ioctl_time64");
  real_entries.mmap = next_symbol<mmap32_fn>("mmap");
  real_entries.mmap64 = next_symbol<mmap64_fn>("mmap64");
  // A C library may export only the plain names when its file offsets or time have a single width.
  // The plain function then serves both variants, and the entry points need no test for null.
  if (!real_entries.open64) real_entries.open64 = real_entries.open;
  if (!real_entries.openat64) real_entries.openat64 = real_entries.openat;
  if (!real_entries.ioctl_time64) real_entries.ioctl_time64 = real_entries.ioctl;
  // The plain symbol is looked up again rather than copied from real_entries.mmap, because the two
  // pointer types differ in the type of the offset.
  if (!real_entries.mmap64) real_entries.mmap64 = next_symbol<mmap64_fn>("mmap");

  // Models open their files through the 64-bit variant, whatever width this library was built for.
  real_functions.open = real_entries.open64;
  real_functions.close = next_symbol<int (*)(int)>("close");
  real_functions.ioctl = real_entries.ioctl;
  // The offset must be passed in the width the chosen function expects: with an 8-byte off_t that
  // is mmap64, with a 4-byte off_t it is mmap. Picking the wrong one on a 32-bit target would
  // garble the argument list. Both branches go through void * to give the conditional one type.
  real_functions.mmap = reinterpret_cast<void *(*)(void *, size_t, int, int, int, off_t)>(
      sizeof(off_t) == 8 ? reinterpret_cast<void *>(real_entries.mmap64)
                         : reinterpret_cast<void *>(real_entries.mmap));
  real_functions.munmap = next_symbol<int (*)(void *, size_t)>("munmap");
  // Set last, when the whole table is filled.
  resolved = true;
}

// The configuration is read with stdio, whose opens stay inside the C library
// and do not come back here.
void read_configuration() {
  // Set before any work, because a configure hook may call devsim_config_path() or an intercepted
  // function. Those lead back to devsim_ensure_configured(), which must return at once instead of
  // reading the file again.
  configured = true;
  const char *path = getenv("DEVSIM_CONFIG");
  if (!path || !*path) return;
  // Stored before the file is opened so that the error below can name it; the line number in that
  // message is still 0.
  config_path = path;
  FILE *f = fopen(path, "r");
  // A configuration that cannot be read would simulate nothing, and the
  // process would reach the host's devices and clocks instead.
  if (!f) {
    devsim_config_error("cannot read the configuration: %s", strerror(errno));
    return;  // not reached; for the static checkers
  }
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    ++config_line;
    // Cuts at the first carriage return or newline, so files with either line ending work, as does
    // a last line without one.
    line[strcspn(line, "\r\n")] = '\0';
    // Only leading blanks are skipped, so an indented '#' still begins a comment. Trailing blanks
    // stay in the text: "log deferred " with a space at the end does not match below and is
    // offered to the models.
    const char *p = line + strspn(line, " \t");
    if (*p == '\0' || *p == '#') continue;
    if (strchr(p, '#'))
      devsim_config_error(
          "a '#' inside a line is not a comment (only lines that begin with '#' are): %s", p);
    if (strcmp(p, "log deferred") == 0) {
      log_deferred = true;
      continue;
    }
    bool taken = false;
    // The first model that returns true ends the walk, so a line reaches at most one taker. A
    // model without a configure hook counts as not taking it.
    for (model_iterator m; m.more() && !taken; m.next()) taken = m->configure && m->configure(p);
    if (!taken) devsim_config_error("unknown kind of line: %s", p);
  }
  config_line = 0;
  fclose(f);
}

// The models' lasting state, once the configuration is known: the clock
// first, whose shared record the devices attach to.
void prepare_modules() {
  if (!config_path) return;
  // The table is constant, so it is not sorted; it is walked once for each rank from 0 to the
  // highest. With ranks 0 and 2, the pass for 1 finds nothing. Models of equal rank follow table
  // order, and a rank must not be negative, since no pass would reach it.
  int highest = 0;
  for (model_iterator m; m.more(); m.next())
    if (m->prepare_rank > highest) highest = m->prepare_rank;
  for (int rank = 0; rank <= highest; ++rank)
    for (model_iterator m; m.more(); m.next())
      if (m->prepare && m->prepare_rank == rank) m->prepare();
}

// Counts of intercepted calls, by entry point; names are string literals.
struct call_count {
  const char *name;
  unsigned long long count;
};
// Filled from the front; call_kinds is the number of slots in use. An entry point that first
// appears when all 48 are taken is not counted.
call_count call_counts[48];
int call_kinds = 0;

// Mode argument of the open family: present only when a file may be created.
bool open_takes_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// Writes *fd only through the model that claims the call, so callers read it only after true. A
// claimed call may still have failed, with -1 in *fd and errno set by the model. A null path is
// left to the real function.
bool simulated_open(const char *path, int flags, int *fd) {
  devsim_ensure_configured();
  if (!config_path || !path) return false;
  for (model_iterator m; m.more(); m.next())
    if (m->open && m->open(path, flags, fd)) return true;
  return false;
}

}  // namespace

devsim_node_presence devsim_find_node(const char *path, int fd, devsim_node *out) {
  devsim_ensure_configured();
  if (!config_path) return devsim_node_presence::not_simulated;
  for (model_iterator m; m.more(); m.next()) {
    if (!m->node) continue;
    devsim_node_presence p = m->node(path, fd, out);
    if (p != devsim_node_presence::not_simulated) return p;
  }
  return devsim_node_presence::not_simulated;
}

namespace {

// Models know paths, not directory descriptors. An absolute path makes dirfd irrelevant, and
// AT_FDCWD makes openat behave as open; other relative paths go to the real function. So openat(5,
// "/dev/x") is offered to the models and openat(5, "x") is not.
bool simulated_openat(int dirfd, const char *path, int flags, int *fd) {
  if (!path || (path[0] != '/' && dirfd != AT_FDCWD)) return false;
  return simulated_open(path, flags, fd);
}

// The first model to claim the descriptor answers, and later ones do not see the call. *result has
// a meaning only after true.
bool simulated_ioctl(int fd, unsigned long request, void *arg, int *result) {
  devsim_ensure_configured();
  if (!config_path) return false;
  for (model_iterator m; m.more(); m.next())
    if (m->ioctl && m->ioctl(fd, request, arg, result)) return true;
  return false;
}

// The offset is long long so that the mmap and mmap64 entry points can share this function without
// losing bits.
bool simulated_mmap(void *addr, size_t length, int prot, int flags, int fd, long long offset,
                    void **result) {
  devsim_ensure_configured();
  if (!config_path) return false;
  for (model_iterator m; m.more(); m.next())
    if (m->mmap && m->mmap(addr, length, prot, flags, fd, offset, result)) return true;
  return false;
}

// Often the first to configure, but an earlier intercepted call may have done it already, and then
// devsim_ensure_configured() does nothing. The start hooks run even without a configuration, so
// each must cope with a simulator that is off.
__attribute__((constructor)) void devsim_start() {
  resolve_all();
  devsim_ensure_configured();
  for (model_iterator m; m.more(); m.next())
    if (m->start) m->start();
}

// Callers make sure config_path is set and accept null. A path that would be cut short is refused
// rather than written to under another name: 4091 characters plus ".log" and the final zero just
// fit. Append mode lets the processes of a scenario add to one log.
FILE *open_log() {
  char path[4096];
  if (snprintf(path, sizeof path, "%s.log", config_path) >= static_cast<int>(sizeof path))
    return nullptr;
  return fopen(path, "a");
}

void flush_deferred_log() {
  if (log_used == 0) return;
  if (FILE *f = open_log()) {
    fwrite(log_buffer, 1, log_used, f);
    fclose(f);
  }
  // Emptied even when the log could not be opened, so the kept lines are dropped and the buffer
  // can take new ones.
  log_used = 0;
}

// The order matters: the "calls" line goes through devsim_log(), which may only put it in the
// buffer, so the flush has to follow it.
__attribute__((destructor)) void devsim_finish() {
  if (!config_path) return;
  if (call_kinds > 0) {
    char line[2048];
    size_t used = static_cast<size_t>(
        snprintf(line, sizeof line, "calls pid=%d", static_cast<int>(getpid())));
    // snprintf returns the length it wanted, so after a cut `used` reaches or passes the size of
    // the line. The loop condition then stops before `sizeof line - used` could wrap around.
    for (int i = 0; i < call_kinds && used < sizeof line; ++i)
      used += static_cast<size_t>(snprintf(line + used, sizeof line - used, " %s=%llu",
                                           call_counts[i].name, call_counts[i].count));
    devsim_log("%s", line);
  }
  flush_deferred_log();
  log_deferred = false;  // what is logged after this is written at once
}

}  // namespace

const devsim_real *devsim_resolve_real() {
  resolve_all();
  return &real_functions;
}

// The real functions come first because reading and preparing may need them. A nested call made
// during either step returns early, so a prepare hook can use the entry points but may meet models
// of a higher rank not yet prepared.
void devsim_ensure_configured() {
  resolve_all();
  if (configured) return;
  read_configuration();
  prepare_modules();
}

const char *devsim_config_path() {
  devsim_ensure_configured();
  return config_path;
}

void devsim_config_error(const char *format, ...) {
  fprintf(stderr, "devsim: %s:%d: ", config_path ? config_path : "?", config_line);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  // _exit runs no destructors and no exit handlers, so devsim_finish() adds nothing to the log of
  // a rejected run. The message is not lost, as stderr is unbuffered by default.
  _exit(125);
}

void devsim_log(const char *format, ...) {
  if (!config_path) return;
  if (log_deferred) {
    va_list args;
    va_start(args, format);
    size_t room = sizeof log_buffer - log_used;
    int n = vsnprintf(log_buffer + log_used, room, format, args);
    va_end(args);
    // n leaves out the terminating zero, whose place the newline takes. With room for 10 bytes, a
    // text of 8 is kept and uses 9; a text of 9 is not kept. A text cut short lies beyond
    // log_used, so the flush below does not write the fragment.
    if (n >= 0 && static_cast<size_t>(n) + 1 < room) {
      log_used += static_cast<size_t>(n);
      log_buffer[log_used++] = '\n';
      return;
    }
    flush_deferred_log();  // full: write what is kept, then this line at once
  }
  FILE *f = open_log();
  if (!f) return;
  // The list is started afresh, because the attempt to fill the buffer has used up the first one.
  // Written straight to the file, the line has no length limit.
  va_list args;
  va_start(args, format);
  vfprintf(f, format, args);
  va_end(args);
  fputc('\n', f);
  fclose(f);
}

void devsim_mark(const char *name, const char *path) {
  char text[600];
  int n = snprintf(text, sizeof text, "devsim mark %s %s", name, path);
  if (n < 0) return;
  size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  int saved = errno;
  ssize_t written = write(-1, text, length);
  (void)written;  // fails with EBADF: the call itself is the mark
  errno = saved;
}

int devsim_refuse_clock_setting(const char *caller) {
  fprintf(stderr, "devsim: DEVSIM_CONFIG is not set: %s refused, the host's clock is left alone\n",
          caller);
  // Set after the message, since fprintf may itself change errno.
  errno = EPERM;
  return -1;
}

void devsim_note_call(const char *name) {
  for (int i = 0; i < call_kinds; ++i) {
    // Comparing pointers settles the usual case cheaply. The text is compared as well because
    // equal literals in different source files may have different addresses.
    if (call_counts[i].name == name || strcmp(call_counts[i].name, name) == 0) {
      ++call_counts[i].count;
      return;
    }
  }
  if (call_kinds < static_cast<int>(sizeof call_counts / sizeof call_counts[0]))
    call_counts[call_kinds++] = {name, 1};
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
    return real_entries.field(path, flags, mode);                               \
  }

// The mode is fetched only when the flags promise one, since reading an argument that was not
// passed is undefined. The real function gets 0 otherwise and ignores it. Only calls a model
// answered are counted, so the log shows simulated opens and not every open of the process.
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
    return real_entries.field(dirfd, path, flags, mode);                                   \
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
  // Where the C library has no fortified variant, the plain one takes its place; the three
  // functions below do the same.
  return real_entries.open_2 ? real_entries.open_2(path, flags) : real_entries.open(path, flags);
}

extern "C" int devsim_open64_2(const char *path, int flags) DEVSIM_SYMBOL("__open64_2");
extern "C" int devsim_open64_2(const char *path, int flags) {
  resolve_all();
  int fd;
  if (simulated_open(path, flags, &fd)) {
    devsim_note_call("__open64_2");
    return fd;
  }
  return real_entries.open64_2 ? real_entries.open64_2(path, flags)
                               : real_entries.open64(path, flags);
}

extern "C" int devsim_openat_2(int dirfd, const char *path, int flags) DEVSIM_SYMBOL("__openat_2");
extern "C" int devsim_openat_2(int dirfd, const char *path, int flags) {
  resolve_all();
  int fd;
  if (simulated_openat(dirfd, path, flags, &fd)) {
    devsim_note_call("__openat_2");
    return fd;
  }
  return real_entries.openat_2 ? real_entries.openat_2(dirfd, path, flags)
                               : real_entries.openat(dirfd, path, flags);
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
  return real_entries.openat64_2 ? real_entries.openat64_2(dirfd, path, flags)
                                 : real_entries.openat64(dirfd, path, flags);
}

// ---- close ----------------------------------------------------------------

extern "C" int devsim_close(int fd) DEVSIM_SYMBOL("close");
// Unlike the other hooks, a close hook cannot claim the call: every model is told, and the real
// close always follows. A simulated descriptor must therefore be a real one of the process. The
// models hear of it first, because once closed the number can be given to another file by a
// different thread.
extern "C" int devsim_close(int fd) {
  resolve_all();
  if (config_path)
    for (model_iterator m; m.more(); m.next())
      if (m->close) m->close(fd);
  return real_functions.close(fd);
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
  // The kernel interface has one optional argument of word size, so fetching it as a pointer also
  // carries requests that pass an integer.
  void *arg = va_arg(args, void *);
  va_end(args);
  return answer_ioctl(fd, request, arg, "ioctl", real_entries.ioctl);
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
  return answer_ioctl(fd, request, arg, "__ioctl_time64", real_entries.ioctl_time64);
}

// ---- mappings -------------------------------------------------------------

extern "C" void *devsim_mmap(void *addr, size_t length, int prot, int flags, int fd, long offset)
    DEVSIM_SYMBOL("mmap");
extern "C" void *devsim_mmap(void *addr, size_t length, int prot, int flags, int fd, long offset) {
  resolve_all();
  void *result;
  // Anonymous mappings normally pass -1 and go straight to the real function, so a memory
  // allocator's calls neither start the reading of the configuration nor walk the models.
  if (fd >= 0 && simulated_mmap(addr, length, prot, flags, fd, offset, &result)) {
    devsim_note_call("mmap");
    return result;
  }
  return real_entries.mmap(addr, length, prot, flags, fd, offset);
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
  return real_entries.mmap64(addr, length, prot, flags, fd, offset);
}

extern "C" int devsim_munmap(void *addr, size_t length) DEVSIM_SYMBOL("munmap");
// There is no descriptor to go by, so each model has to recognise its own mappings by address. The
// first claim ends the call without the real munmap, which leaves any releasing of the memory to
// that model.
extern "C" int devsim_munmap(void *addr, size_t length) {
  resolve_all();
  int result;
  if (config_path)
    for (model_iterator m; m.more(); m.next())
      if (m->munmap && m->munmap(addr, length, &result)) {
        devsim_note_call("munmap");
        return result;
      }
  return real_functions.munmap(addr, length);
}
