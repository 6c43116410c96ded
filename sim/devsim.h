// Internal interface of the device simulator (an LD_PRELOAD library).
//
// The interposition core (devsim_core.cpp) owns the intercepted entry points of
// the C library: the open family, close, ioctl (and __ioctl_time64), mmap,
// mmap64 and munmap. It resolves the real functions with dlsym(RTLD_NEXT)
// before it intercepts anything, and hands each call to the device modules in
// turn. A module hook returns true when the call was its own and stores the
// call's result (setting errno itself on failure); false passes the call on to
// the next module and finally to the real function.
//
// Configuration: the environment variable DEVSIM_CONFIG names a text file. The
// core reads it once, at the first intercepted call, and passes every line to
// each module's *_sim_configure; a module takes the lines that start with its
// own keyword ("rtc", "clock" or "fb") and returns true for them, false for the
// others. '#' lines and blank lines are comments. A line that no module takes,
// or that its module cannot understand, ends the process through
// devsim_config_error(), so that a typo in a test's configuration fails the
// test instead of simulating something else. Without DEVSIM_CONFIG the library simulates nothing and
// every call goes to the real function. The core's own line "log deferred"
// keeps the log lines of a process in memory until it exits (benchmarks use it,
// so that no log file is written inside a timed window).
#pragma once

#include <stddef.h>
#include <sys/types.h>

// Real C library functions, valid once devsim_resolve_real() has run.
struct devsim_real {
  int (*open)(const char *path, int flags, ...);
  int (*close)(int fd);
  int (*ioctl)(int fd, unsigned long request, ...);
  void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
  int (*munmap)(void *addr, size_t length);
};
const devsim_real *devsim_resolve_real();

// Reads the configuration (once) if that has not happened yet. Modules that
// intercept calls of their own (the RTC module's clock functions) call it first.
void devsim_ensure_configured();

// The DEVSIM_CONFIG path, or nullptr when the simulator is off. Modules keep
// their files next to it: "<config>.state" (what lasts across runs) and
// "<config>.log" (events for tests to read).
const char *devsim_config_path();

// Rejects the configuration line being read: prints "devsim: FILE:LINE: "
// followed by the message and the line itself on standard error and ends the
// process at once with status 125. Modules call it from *_sim_configure.
[[noreturn]] void devsim_config_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Appends one line (a newline is added) to "<config>.log".
void devsim_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Counts one intercepted call of the named entry point (a string literal); the
// counts are appended to the log as one "calls" line when the process exits.
void devsim_note_call(const char *name);

// RTC module (rtc_sim.cpp): simulated RTC nodes and the virtual wall clock.
bool rtc_sim_configure(const char *line);
bool rtc_sim_open(const char *path, int flags, int *fd);
bool rtc_sim_ioctl(int fd, unsigned long request, void *arg, int *result);
void rtc_sim_close(int fd);

// Framebuffer module (fb_sim.cpp): simulated framebuffer nodes.
bool fb_sim_configure(const char *line);
bool fb_sim_open(const char *path, int flags, int *fd);
bool fb_sim_ioctl(int fd, unsigned long request, void *arg, int *result);
bool fb_sim_mmap(void *addr, size_t length, int prot, int flags, int fd, long long offset, void **result);
bool fb_sim_munmap(void *addr, size_t length, int *result);
void fb_sim_close(int fd);
