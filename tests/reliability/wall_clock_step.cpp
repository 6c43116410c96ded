// A preload for clock trials: the system's wall clock is stepped, as an
// administrator or a time daemon steps it, while the monotonic clocks run on.
// Loaded in front of the device simulator, it adds WALL_STEP_BY seconds to
// every wall-clock reading from the moment the simulator's wall clock reaches
// WALL_STEP_AT (seconds since the epoch); readings of the monotonic clocks
// pass unchanged.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

namespace {

using gettimeofday_fn = int (*)(timeval *, void *);
using clock_gettime_fn = int (*)(clockid_t, timespec *);

double setting(const char *name) {
  const char *text = getenv(name);
  return text ? strtod(text, nullptr) : 0.0;
}

// The step in whole seconds once the underlying clock shows `now` seconds.
long long step_at(double now) {
  static const double at = setting("WALL_STEP_AT");
  static const long long by = static_cast<long long>(setting("WALL_STEP_BY"));
  return now >= at ? by : 0;
}

}  // namespace

extern "C" int gettimeofday(timeval *tv, void *tz) {
  static auto next = reinterpret_cast<gettimeofday_fn>(dlsym(RTLD_NEXT, "gettimeofday"));
  int result = next(tv, tz);
  if (result == 0) tv->tv_sec += step_at(static_cast<double>(tv->tv_sec) + tv->tv_usec / 1e6);
  return result;
}

extern "C" int clock_gettime(clockid_t id, timespec *ts) {
  static auto next = reinterpret_cast<clock_gettime_fn>(dlsym(RTLD_NEXT, "clock_gettime"));
  int result = next(id, ts);
  if (result == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE))
    ts->tv_sec += step_at(static_cast<double>(ts->tv_sec) + ts->tv_nsec / 1e9);
  return result;
}

extern "C" time_t time(time_t *out) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (out) *out = now.tv_sec;
  return now.tv_sec;
}
