// Internal interface of the device simulator (an LD_PRELOAD library, devsim).
//
// One concern per file:
//   devsim_core.cpp  the interposition core: the open family, close, ioctl
//                    (and __ioctl_time64), mmap, mmap64 and munmap; reads the
//                    configuration and hands each call to the device modules
//   world.cpp        the world shared between processes (world.h): true
//                    time, the kernel's clock record, the RTCs' records, in
//                    "<config>.state"
//   vclock.cpp       the virtual clock (vclock.h): the "clock" line, true
//                    time passing, the simulated kernel's clocks read and set
//   time_calls.cpp   the time functions of the C library for both ABIs of a
//                    32-bit target, and their refusals without a configuration
//   timekeeping.cpp  the simulated kernel's clocks as functions of true time:
//                    the oscillator, the discipline, steps and suspends
//   adjtimex.cpp     the adjtime family, answered from those clocks
//   random_sim.cpp   getrandom and getentropy from a seed
//   rtc_sim.cpp      the RTC model: simulated RTC nodes and their faults
//   fb_sim.cpp       the framebuffer model: simulated framebuffer nodes
//   node_calls.cpp   access, stat and the rest of the file-status calls on
//                    simulated nodes, which show as character devices
//   calendar.cpp     calendar and decimal-seconds arithmetic (calendar.h)
//   devsimctl.cpp    the control program (below)
// The core resolves the real functions with dlsym(RTLD_NEXT) before it
// intercepts anything. The models register their hooks with it (below); a
// hook returns true when the call was its own and stores the call's result
// (setting errno itself on failure); false passes the call on to the next
// model and finally to the real function.
//
// Configuration: the environment variable DEVSIM_CONFIG names a text file. The
// core reads it once, at the first intercepted call, and passes every line to
// each module's configure hook; a module takes the lines that start with its
// own keyword ("clock", "rtc", "fb" or "random") and returns true for them, false for
// the others. Lines that begin with '#' and blank lines are comments; a '#'
// inside a line is not, and is rejected. A line that no module takes, or that
// its module cannot understand, ends the process through devsim_config_error(),
// so that a typo in a test's configuration fails the test instead of
// simulating something else. Without DEVSIM_CONFIG the library simulates
// nothing and every call goes to the real function, except those that set
// the clock: the host's clock is never set by a program under the simulator. The core's own line
// "log deferred" keeps the log lines of a process in memory until it exits
// (benchmarks use it, so that no log file is written inside a timed window).
// docs/simulator.md describes every line, key and log line.
//
// Control program: devsimctl, run with DEVSIM_CONFIG set, changes the world
// of that configuration between the processes of a scenario. One line of
// output each, status 0 on success, 2 with a message on standard error
// otherwise (125 for a configuration the simulator rejects).
//   devsimctl now                 "true=S.ffffff system=S.ffffff"
//   devsimctl advance SECONDS     true time passes (device off or idle): the
//                                 RTCs run on at their rates
//   devsimctl boot SYSTIME        a reboot: the system clock starts at SYSTIME
//                                 (epoch seconds, 0 for 1970), the monotonic
//                                 clocks at their origin
//   devsimctl boot rtc:PATH       the same, the system clock starting at that
//                                 RTC's whole seconds (as a kernel's hctosys)
//   devsimctl rtc PATH            that RTC's reading now, "S.ffffff"
//   devsimctl set-rtc PATH EPOCH  something else writes the RTC
//   devsimctl unplug|plug PATH    the RTC's node goes (comes back); its time
//                                 runs on
//   devsimctl clocks              every clock of the simulated kernel, its
//                                 frequency correction, slew and status
//   devsimctl ntp on|off          an NTP client takes or leaves the clock
//   devsimctl step-system SECONDS, set-system EPOCH
//                                 something else steps or sets the clock
//   devsimctl off SECONDS         the device is switched off: as advance, the
//                                 RTCs with an off_rate running at it
//   devsimctl suspend SECONDS [rtc:PATH]
//                                 the device sleeps (the wall clock moved on
//                                 by that RTC's whole seconds, if named)
//   devsimctl random LENGTH       the bytes every process's getrandom gets
#pragma once

#include <stddef.h>
#include <sys/types.h>

// Gives an entry point its symbol name: on 32-bit targets built with 64-bit
// file offsets and time the headers rename "open", "ioctl", "gettimeofday"
// and others to their 64-bit variants, and both variants must be defined
// side by side under their own names.
#define DEVSIM_SYMBOL(name) __asm__(name) __attribute__((visibility("default")))

// Real C library functions, valid once devsim_resolve_real() has run.
struct devsim_real {
  int (*open)(const char *path, int flags, ...);
  int (*close)(int fd);
  int (*ioctl)(int fd, unsigned long request, ...);
  void *(*mmap)(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
  int (*munmap)(void *addr, size_t length);
};
const devsim_real *devsim_resolve_real();

// Reads the configuration (once) if that has not happened yet, then prepares
// the virtual clock and the modules. Entry points outside the core call it
// before they simulate anything.
void devsim_ensure_configured();

// The DEVSIM_CONFIG path, or nullptr when the simulator is off. Modules keep
// their files next to it: "<config>.state" (what lasts across processes) and
// "<config>.log" (events for tests to read).
const char *devsim_config_path();

// Rejects the configuration line being read: prints "devsim: FILE:LINE: "
// followed by the message on standard error and ends the process at once with
// status 125. Modules call it from their configure hooks.
[[noreturn]] void devsim_config_error(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

// Appends one line (a newline is added) to "<config>.log".
void devsim_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Makes one real, harmless system call that a tracer can tell from the
// program's own: write(2) of "devsim mark NAME PATH" to descriptor -1, which
// fails with EBADF and changes nothing (errno is kept). A simulated call
// that changes a device (an RTC set) is answered in memory, not by a system
// call; marks right before and right after it make the moment a stop at
// which a tracer can kill the program (tests/reliability/syscall_stop.cpp).
void devsim_mark(const char *name, const char *path);

// Without a configuration nothing is simulated, but a preloaded simulator
// still never lets a program set the host's clock: it is loaded only to
// simulate, and a run without DEVSIM_CONFIG is a mistake of whoever started
// it. Refuses the setting `caller` asked for: prints why on standard error
// and returns -1 with errno EPERM.
int devsim_refuse_clock_setting(const char *caller);

// Counts one intercepted call of the named entry point (a string literal); the
// counts are appended to the log as one "calls" line when the process exits.
void devsim_note_call(const char *name);

// A simulated node as the file-status calls show it: a character device of
// this number. A node that is configured but gone (unplugged) is absent.
enum class devsim_node_presence { not_simulated, present, absent };
struct devsim_node {
  unsigned major_number;
  unsigned minor_number;
};

// Asks each model whether `path` (or, with path nullptr, the descriptor
// `fd`) is one of its nodes.
devsim_node_presence devsim_find_node(const char *path, int fd, devsim_node *out);

// A model of the simulator (the clock, the RTCs, the framebuffers, random
// bytes) registers its hooks with the core by defining a devsim_model with
// DEVSIM_MODEL; the core offers every configuration line and call to each
// model in turn and names none of them. The table is built by the linker (a
// section of its own), so it is complete before any constructor runs: the
// core may have to read the configuration from a call that comes first. A
// hook a model does not have is nullptr.
struct devsim_model {
  const char *name;
  int prepare_rank;  // models are prepared in rising rank (the clock before the devices)
  // Takes a configuration line of the model's own kind (false for others).
  bool (*configure)(const char *line);
  // Once the configuration is read (and before any call is answered).
  void (*prepare)();
  // From the library's constructor on.
  void (*start)();
  bool (*open)(const char *path, int flags, int *fd);
  bool (*ioctl)(int fd, unsigned long request, void *arg, int *result);
  bool (*mmap)(void *addr, size_t length, int prot, int flags, int fd, long long offset,
               void **result);
  bool (*munmap)(void *addr, size_t length, int *result);
  void (*close)(int fd);
  // Whether `path` (or, with path nullptr, the descriptor `fd`) is one of the
  // model's nodes, for the file-status calls (node_calls.cpp).
  devsim_node_presence (*node)(const char *path, int fd, devsim_node *out);
};
// The section holds pointers to the models, one word each: a compiler may
// align larger objects more widely than their size, which would leave gaps
// between the entries of a table of the records themselves. The records stay
// inside the library, where no program's symbol of the same name meets them.
#define DEVSIM_MODEL(variable)                                              \
  extern const devsim_model variable __attribute__((visibility("hidden"))); \
  __attribute__((section("devsim_models"), used, aligned(sizeof(void *))))  \
  const devsim_model *const variable##_entry = &variable;                   \
  const devsim_model variable
