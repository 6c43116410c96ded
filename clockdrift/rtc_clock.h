// The clock layer: RTC device nodes and the system's wall clock. Everything
// else in the tool reaches clocks through these operations.
#pragma once

#include <linux/rtc.h>
#include <sys/time.h>
#include <time.h>

// Seconds since the epoch; 64 bits on every target (built with _TIME_BITS=64
// on 32-bit ones), so nothing breaks in 2038.
typedef long long epoch_seconds;

// A 64-bit count (seconds, microseconds) as the nearest double, from its two
// 32-bit halves: both are exact, so the one rounding of the sum gives what a
// direct conversion gives. The 32-bit ARM target has no instruction for the
// direct one, and the compiler's run-time routine for it brings libgcc's whole
// software adder along (1.5 KiB).
inline double seconds_as_double(long long count) {
  int high = static_cast<int>(count >> 32);
  unsigned low = static_cast<unsigned>(count & 0xffffffffLL);
  return static_cast<double>(high) * 4294967296.0 + static_cast<double>(low);
}

// The tick wait. A clock's seconds must change within tick_wait_limit_seconds
// of the start of the wait (or of the last change seen), else the clock "did
// not tick". A change is used only when it was seen promptly: the window from
// the start of the poll before it to the moment after the wall-clock read that
// stamps it may be no longer than tick_window_polls of the shortest poll of
// the same wait, or tick_window_floor_seconds where that is longer (polls of a
// memory-mapped clock take a microsecond, of an I2C one about a millisecond,
// under full emulation about 9 ms). A longer window means the process was
// stopped or preempted around the tick: the change is not used and the wait
// goes on to the next one, at most tick_wait_retries times. The whole wait
// thus polls for at most (1 + tick_wait_retries) * tick_wait_limit_seconds,
// 20 s, not counting the time the process itself was held up; a clock that
// ticks is done within about 1 + tick_wait_retries seconds, and on a machine
// where the tool gets half a processor usually after one or two.
//
// After a change seen late but placed to within tick_phase_known_seconds (the
// process lost the processor to another one for a time slice, say), the next
// change is due a second after it: the wait sleeps until
// tick_wake_ahead_seconds before then and polls from there. Having slept, the
// process is the one the scheduler runs when the tick comes; busy polling all
// along it would again be preempted at a random moment, half the time beside
// one other busy process.
constexpr double tick_wait_limit_seconds = 2.0;
constexpr double tick_window_polls = 4.0;
constexpr double tick_window_floor_seconds = 0.0002;
constexpr int tick_wait_retries = 9;
constexpr double tick_phase_known_seconds = 0.1;
constexpr double tick_wake_ahead_seconds = 0.002;
// A read of a clock that is interrupted (EINTR) or fails (EIO) once, as a
// busy I2C bus may make it, is tried again: at most tick_read_retries times
// in one wait, each after tick_read_retry_pause_seconds (an interrupted read
// at once), and only while the wait is within tick_wait_limit_seconds. A
// clock that keeps failing fails the wait as before. The pause lies inside
// the poll's window, so a change seen after it is not used.
constexpr int tick_read_retries = 3;
constexpr double tick_read_retry_pause_seconds = 0.01;

// Whether a change seen within `window` seconds (see above) is pinned down,
// given the shortest poll of the wait (0 or less: none measured yet).
bool tick_is_pinned(double window, double shortest_poll);

// Reads the device just after its seconds field changes. Returns the result of
// the last RTC_RD_TIME (0 or more: `out` holds the first reading of the new
// second), a negative value when a read failed, when the clock did not tick in
// time or when no change could be seen promptly (these two with a message),
// and -1 when the device cannot be opened.
int read_rtc_on_tick(const char *device, rtc_time *out);
// The moment a tick was seen, on the clocks read one right after the other
// just after the poll that saw it, before anything else (the device is closed
// after it): the wall clock (what the system's time is), CLOCK_MONOTONIC_RAW
// (what no one can step or slew, for intervals) and the time suspended so far.
struct rtc_tick_stamps {
  double wall;
  double steady;
  // Seconds the system had spent suspended since boot at that moment
  // (CLOCK_BOOTTIME minus CLOCK_MONOTONIC, read together): CLOCK_MONOTONIC_RAW
  // stops in a suspend while the RTCs run on, so the time that passed between
  // two stamps is the later's steady plus the suspended time between them,
  // minus the earlier's steady.
  double suspended;
};
// read_rtc_on_tick, and `stamps` receives the moment of the tick.
int read_rtc_tick_stamps(const char *device, rtc_time *out, rtc_tick_stamps *stamps);

// ---- both clocks in one pass --------------------------------------------------
// The drifter and the master read at their ticks in one pass: polled in turn,
// so that the two ticks are caught within the same second instead of one
// second after the other. Each clock's wait keeps the rules above (the same
// opener, window, limits, retries and stamps); a tick is placed halfway
// between the poll that last showed the old second and the one that first
// showed the new one.

// Why a clock gave no tick.
enum tick_failure {
  tick_ok = 0,
  tick_not_opened = -1,   // the node cannot be opened (errno kept in `error`)
  tick_read_failed = -2,  // RTC_RD_TIME failed, retries included (errno kept in `error`)
  tick_not_ticking = -3,  // no change within tick_wait_limit_seconds
  tick_held_up = -4,      // every change was seen too late
  tick_not_asked = -5,    // no device given
};

struct tick_stamp {
  int result;           // tick_ok or a tick_failure
  int error;            // errno of a failed open or read
  rtc_time reading;     // the first reading of the new second
  epoch_seconds epoch;  // the same as epoch seconds (the RTCs hold UTC)
  double steady;        // CLOCK_MONOTONIC_RAW at the tick
  double wall;          // CLOCK_REALTIME at the same moment
  double suspended;     // seconds suspended since boot then (as in rtc_tick_stamps)
};

struct tick_pair {
  tick_stamp drifter;
  tick_stamp master;
};

// Reads the drifter, and the master unless it is null, at their ticks. A
// clock that fails does not hold up the other one. Prints nothing.
void read_tick_pair(const char *drifter, const char *master, tick_pair *out);
// The same pass in two halves, for a caller that acts on the master's tick
// before the drifter's: the first polls both until the master's wait is over
// (out->master done), the second goes on until the drifter's is too (in the
// same `out`) and closes both. A drifter's tick seen in the first half is
// kept; one that comes between the halves is seen late, not used, and the
// wait goes on to its next.
void read_tick_pair_to_master(const char *drifter, const char *master, tick_pair *out);
void read_tick_pair_rest();

// The time that passed from one tick to another: CLOCK_MONOTONIC_RAW's
// interval plus the time suspended in between (RAW stands still in a suspend).
double tick_interval(const tick_stamp *from, const tick_stamp *to);

// Where within the pass a tick is placed: halfway between the poll that last
// showed the old second and the one that first showed the new one (each
// stamped right after its read). Exposed for the tests.
double tick_moment(double last_old_poll, double first_new_poll);

// The text for a failed tick ("cannot be opened: No such file or directory").
const char *describe_tick_failure(const tick_stamp *tick, char *text, unsigned size);

// CLOCK_MONOTONIC_RAW (never stepped or slewed: intervals), CLOCK_BOOTTIME
// (counts a suspend too: the waits' own bounds) and CLOCK_REALTIME, in seconds.
double raw_clock_now();
double boot_clock_now();
double real_clock_now();

// The pieces both readers share (the one-clock wait above, the two-clock
// pass below): the opener, the read with its retries and the stamps.
// Opens a device node without waiting in open() (a FIFO or a node whose open
// blocks would hang the tool), the descriptor blocking again for the ioctls;
// -1 (errno set) when it cannot be opened. `access` is O_RDWR, or O_RDONLY
// (anything else).
int open_rtc_device(const char *device, int access);
// RTC_RD_TIME with the retries of tick_read_retries, counted down in
// `retries_left`, for a wait that started at `wait_started` (boot_clock_now).
int read_rtc_retrying(int fd, rtc_time *out, int *retries_left, double wait_started);
// The wall clock, CLOCK_MONOTONIC_RAW and the suspended time, read one right
// after the other.
void stamp_rtc_tick(rtc_tick_stamps *stamps);

// Opens the device read-write, waits half a second and sets it to `time`
// unchanged. Returns the result of RTC_SET_TIME, -1 when it cannot be opened.
int set_rtc_after_half_second(const char *device, const rtc_time *time);

// Sleeps with one select() call; a wait that ends early is not resumed.
void sleep_seconds(double seconds);
// The select() timeout for a sleep: whole seconds and microseconds, each
// truncated toward zero.
timeval sleep_timeout(double seconds);

// Wall clock as seconds since the epoch with microseconds.
double wall_clock_now();
double wall_seconds(long long seconds, long long microseconds);

void copy_rtc_time(const rtc_time *from, rtc_time *to);

// RTCs hold UTC: the record is read as UTC (timegm), the inverse of
// epoch_to_rtc_time. Out-of-range fields are normalised in a private copy.
epoch_seconds rtc_time_to_epoch(const rtc_time *time);
// Breaks t down in UTC into `out`; -1 (and `out` untouched) when it cannot.
int epoch_to_rtc_time(epoch_seconds t, rtc_time *out);

// Prints the record in asctime form, or its fields as numbers when that form
// cannot hold them (a year beyond 9999, fields far out of range).
void print_rtc_time(const rtc_time *time);
