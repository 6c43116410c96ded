// A small client of the C library's clock calls, built for the target as the
// tools are, so that the simulator's answers through each entry point (the
// 64-bit-time ones on a 32-bit target, the raw system call) are checked
// under the emulator too.
//
//   clock_probe get               "realtime=S.N gettimeofday=S.U time=S monotonic=S.N boottime=S.N"
//   clock_probe set-tod SECONDS   settimeofday
//   clock_probe set-clock SECONDS clock_settime(CLOCK_REALTIME)
//   clock_probe set-raw SECONDS   syscall(SYS_settimeofday)
//   clock_probe set-zone          settimeofday with a time zone only
//   clock_probe slew              adjtimex with an offset to slew by
//   clock_probe sleep SECONDS     nanosleep
//   clock_probe spin SECONDS      reads the wall clock until it has moved that far
// Status 0 when the call succeeded, 1 with its error otherwise. The probe
// first gives up the right to set the clock (CAP_SYS_TIME), so a set that
// the simulator does not answer fails instead of setting the host's clock.
#include <errno.h>
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

namespace {

int result(int status, const char *call) {
  if (status == 0) return 0;
  printf("%s: %s\n", call, strerror(errno));
  return 1;
}

long long ns_of(const timespec &ts) { return ts.tv_sec * 1000000000LL + ts.tv_nsec; }

int get() {
  timespec real, mono, boot;
  timeval tv;
  clock_gettime(CLOCK_REALTIME, &real);
  gettimeofday(&tv, nullptr);
  time_t now = time(nullptr);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  clock_gettime(CLOCK_BOOTTIME, &boot);
  printf(
      "realtime=%lld.%09ld gettimeofday=%lld.%06ld time=%lld monotonic=%lld.%09ld "
      "boottime=%lld.%09ld\n",
      static_cast<long long>(real.tv_sec), real.tv_nsec, static_cast<long long>(tv.tv_sec),
      static_cast<long>(tv.tv_usec), static_cast<long long>(now),
      static_cast<long long>(mono.tv_sec), mono.tv_nsec, static_cast<long long>(boot.tv_sec),
      boot.tv_nsec);
  return 0;
}

// Removes CAP_SYS_TIME from every set of this process (raw calls: the C
// library has no wrapper and libcap is not needed for one bit).
bool drop_clock_privilege() {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bit = 1u << CAP_SYS_TIME;
  data[0].effective &= ~bit;
  data[0].permitted &= ~bit;
  data[0].inheritable &= ~bit;
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (!drop_clock_privilege()) {
    perror("clock_probe: cannot give up CAP_SYS_TIME");
    return 3;
  }
  const char *command = argc > 1 ? argv[1] : "";
  double seconds = argc > 2 ? atof(argv[2]) : 0;
  time_t whole = static_cast<time_t>(seconds);
  if (strcmp(command, "get") == 0) return get();
  if (strcmp(command, "set-tod") == 0) {
    timeval tv = {whole, 0};
    return result(settimeofday(&tv, nullptr), "settimeofday");
  }
  if (strcmp(command, "set-clock") == 0) {
    timespec ts = {whole, 0};
    return result(clock_settime(CLOCK_REALTIME, &ts), "clock_settime");
  }
  if (strcmp(command, "set-raw") == 0) {
    // The kernel's own record: long fields.
    long tv[2] = {static_cast<long>(whole), 0};
    return result(static_cast<int>(syscall(SYS_settimeofday, tv, nullptr)), "syscall");
  }
  if (strcmp(command, "set-zone") == 0) {
    struct timezone tz = {0, 0};
    return result(settimeofday(nullptr, &tz), "settimeofday");
  }
  if (strcmp(command, "slew") == 0) {
    timex tx;
    memset(&tx, 0, sizeof tx);
    tx.modes = ADJ_OFFSET_SINGLESHOT;
    tx.offset = 1000;
    return result(adjtimex(&tx) < 0 ? -1 : 0, "adjtimex");
  }
  if (strcmp(command, "sleep") == 0) {
    timespec ts = {whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
    return result(nanosleep(&ts, nullptr), "nanosleep");
  }
  if (strcmp(command, "spin") == 0) {
    timespec start, now;
    clock_gettime(CLOCK_REALTIME, &start);
    long reads = 0;
    do {
      clock_gettime(CLOCK_REALTIME, &now);
      ++reads;
    } while (ns_of(now) - ns_of(start) < static_cast<long long>(seconds * 1e9));
    printf("reads=%ld\n", reads);
    return 0;
  }
  fprintf(stderr,
          "usage: clock_probe get|set-tod S|set-clock S|set-raw S|set-zone|slew|sleep S|spin S\n");
  return 2;
}
