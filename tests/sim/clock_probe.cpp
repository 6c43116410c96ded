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
//   clock_probe clocks            "realtime=S.N monotonic=S.N boottime=S.N raw=S.N"
//   clock_probe adjtime [SECONDS] adjtime (without SECONDS: only the outstanding
//                                 slew), "olddelta sec=S usec=U"
//   clock_probe adjtimex|ntp_adjtime|clock_adjtime|syscall MODES [KEY=VALUE ...]
//                                 that call with struct timex: MODES in hex,
//                                 keys offset, freq, maxerror, esterror, status,
//                                 constant, tick, sec, usec (time); prints
//                                 "state=N offset=N freq=N status=0xN tick=N
//                                 constant=N maxerror=N esterror=N tai=N time=S.F"
//   clock_probe clock_adjtime_on ID MODES   clock_adjtime on clock ID
//   clock_probe ntp_gettime       "state=N time=S.U maxerror=N esterror=N"
//   clock_probe random LENGTH     getrandom, twice: "HEX HEX"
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
#include <sys/random.h>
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

void print_clock(const char *name, clockid_t id, const char *end) {
  timespec ts;
  clock_gettime(id, &ts);
  printf("%s=%lld.%09ld%s", name, static_cast<long long>(ts.tv_sec), ts.tv_nsec, end);
}

int clocks() {
  print_clock("realtime", CLOCK_REALTIME, " ");
  print_clock("monotonic", CLOCK_MONOTONIC, " ");
  print_clock("boottime", CLOCK_BOOTTIME, " ");
  print_clock("raw", CLOCK_MONOTONIC_RAW, "\n");
  return 0;
}

int adjtime_call(int argc, char **argv) {
  timeval delta = {}, old = {};
  if (argc > 2) {
    double seconds = atof(argv[2]);
    long long micros = static_cast<long long>(seconds * 1e6 + (seconds < 0 ? -0.5 : 0.5));
    delta.tv_sec = static_cast<time_t>(micros / 1000000);
    delta.tv_usec = static_cast<suseconds_t>(micros % 1000000);
  }
  if (adjtime(argc > 2 ? &delta : nullptr, &old) != 0) return result(-1, "adjtime");
  printf("olddelta sec=%lld usec=%ld\n", static_cast<long long>(old.tv_sec),
         static_cast<long>(old.tv_usec));
  return 0;
}

// KEY=VALUE words into a timex record.
bool fill_timex(timex *tx, int argc, char **argv, int first) {
  for (int i = first; i < argc; ++i) {
    const char *eq = strchr(argv[i], '=');
    if (!eq) return false;
    long long v = strtoll(eq + 1, nullptr, 0);
    size_t n = static_cast<size_t>(eq - argv[i]);
    auto is = [&](const char *key) { return strlen(key) == n && strncmp(argv[i], key, n) == 0; };
    if (is("offset"))
      tx->offset = v;
    else if (is("freq"))
      tx->freq = v;
    else if (is("maxerror"))
      tx->maxerror = v;
    else if (is("esterror"))
      tx->esterror = v;
    else if (is("status"))
      tx->status = static_cast<int>(v);
    else if (is("constant"))
      tx->constant = v;
    else if (is("tick"))
      tx->tick = v;
    else if (is("sec"))
      tx->time.tv_sec = static_cast<time_t>(v);
    else if (is("usec"))
      tx->time.tv_usec = static_cast<suseconds_t>(v);
    else
      return false;
  }
  return true;
}

int adjtimex_call(const char *how, clockid_t id, int argc, char **argv, int first) {
  timex tx;
  memset(&tx, 0, sizeof tx);
  tx.modes = static_cast<unsigned>(strtoul(argv[first], nullptr, 16));
  if (!fill_timex(&tx, argc, argv, first + 1)) return 2;
  int state;
  if (strcmp(how, "adjtimex") == 0)
    state = adjtimex(&tx);
  else if (strcmp(how, "ntp_adjtime") == 0)
    state = ntp_adjtime(&tx);
  else if (strcmp(how, "syscall") == 0)
  // The kernel's own record: struct timex of the native ABI, or the
  // 64-bit one of clock_adjtime64 where time is 64 bits on 32 bits.
#if defined(SYS_clock_adjtime64) && __SIZEOF_LONG__ == 4
    state = static_cast<int>(syscall(SYS_clock_adjtime64, CLOCK_REALTIME, &tx));
#else
    state = static_cast<int>(syscall(SYS_adjtimex, &tx));
#endif
  else
    state = clock_adjtime(id, &tx);
  if (state < 0) return result(-1, how);
  printf(
      "state=%d offset=%lld freq=%lld status=0x%x tick=%lld constant=%lld maxerror=%lld "
      "esterror=%lld tai=%d time=%lld.%06lld\n",
      state, static_cast<long long>(tx.offset), static_cast<long long>(tx.freq), tx.status,
      static_cast<long long>(tx.tick), static_cast<long long>(tx.constant),
      static_cast<long long>(tx.maxerror), static_cast<long long>(tx.esterror), tx.tai,
      static_cast<long long>(tx.time.tv_sec), static_cast<long long>(tx.time.tv_usec));
  return 0;
}

int ntp_gettime_call() {
  ntptimeval ntv;
  memset(&ntv, 0, sizeof ntv);
  int state = ntp_gettime(&ntv);
  if (state < 0) return result(-1, "ntp_gettime");
  printf("state=%d time=%lld.%06ld maxerror=%ld esterror=%ld\n", state,
         static_cast<long long>(ntv.time.tv_sec), static_cast<long>(ntv.time.tv_usec),
         static_cast<long>(ntv.maxerror), static_cast<long>(ntv.esterror));
  return 0;
}

int random_call(size_t length) {
  unsigned char bytes[256];
  if (length > sizeof bytes) return 2;
  for (int round = 0; round < 2; ++round) {
    if (getrandom(bytes, length, 0) != static_cast<ssize_t>(length)) return result(-1, "getrandom");
    for (size_t i = 0; i < length; ++i) printf("%02x", bytes[i]);
    printf(round == 0 ? " " : "\n");
  }
  return 0;
}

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
  if (strcmp(command, "clocks") == 0) return clocks();
  if (strcmp(command, "adjtime") == 0) return adjtime_call(argc, argv);
  if (strcmp(command, "ntp_gettime") == 0) return ntp_gettime_call();
  if (strcmp(command, "random") == 0) return random_call(static_cast<size_t>(whole));
  if (argc > 2 && (strcmp(command, "adjtimex") == 0 || strcmp(command, "ntp_adjtime") == 0 ||
                   strcmp(command, "clock_adjtime") == 0 || strcmp(command, "syscall") == 0))
    return adjtimex_call(command, CLOCK_REALTIME, argc, argv, 2);
  if (argc > 3 && strcmp(command, "clock_adjtime_on") == 0)
    return adjtimex_call("clock_adjtime", static_cast<clockid_t>(atoi(argv[2])), argc, argv, 3);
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
          "usage: clock_probe get|clocks|set-tod S|set-clock S|set-raw S|set-zone|slew|sleep S|"
          "spin S|adjtime [S]|adjtimex|ntp_adjtime|clock_adjtime|syscall MODES [KEY=V...]|"
          "clock_adjtime_on ID MODES [KEY=V...]|ntp_gettime|random N\n");
  return 2;
}
