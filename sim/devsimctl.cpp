// devsimctl: changes the simulated world of one configuration (DEVSIM_CONFIG)
// between the processes of a scenario: time passing while the device is off,
// a reboot, something outside the device writing an RTC. It is linked with
// the simulator, so it reads the configuration and the shared state as every
// simulated process does. See devsim.h for the commands.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "devsim.h"
#include "vclock.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: devsimctl now\n"
          "       devsimctl advance SECONDS\n"
          "       devsimctl boot SYSTIME|rtc:PATH\n"
          "       devsimctl rtc PATH\n"
          "       devsimctl set-rtc PATH EPOCH\n");
  return 2;
}

int fail(const char *format, const char *what) {
  fprintf(stderr, "devsimctl: ");
  fprintf(stderr, format, what);
  fputc('\n', stderr);
  return 2;
}

void print_seconds(long long seconds, long long frac_ns) {
  printf("%lld.%06lld", seconds, frac_ns / 1000);
}

void print_ns(long long ns) {
  print_seconds(floor_div(ns, kNanosPerSecond), floor_mod(ns, kNanosPerSecond));
}

int print_now() {
  long long true_ns = vclock_true_ns();
  printf("true=");
  print_ns(true_ns);
  printf(" system=");
  print_ns(vclock_system_ns());
  printf("\n");
  return 0;
}

int print_rtc(const char *path) {
  long long seconds, frac;
  if (!rtc_sim_reading(path, &seconds, &frac)) return fail("no simulated RTC %s", path);
  print_seconds(seconds, frac);
  printf("\n");
  return 0;
}

int advance(const char *text) {
  long long ns;
  if (!parse_seconds_ns(text, &ns) || ns < 0)
    return fail("advance: %s is not a number of seconds", text);
  if (!vclock_is_virtual()) return fail("advance: %s", "the clock is real, not virtual");
  vclock_pass(ns, false);
  char by[40], when[40];
  devsim_log("advance %s to true time %s", format_ns(ns, by, sizeof by),
             format_ns(vclock_true_ns(), when, sizeof when));
  return print_now();
}

int boot(const char *text) {
  long long system_ns;
  if (strncmp(text, "rtc:", 4) == 0) {
    // As a kernel's hctosys: the RTC's whole seconds, the fraction lost.
    long long seconds, frac;
    if (!rtc_sim_reading(text + 4, &seconds, &frac))
      return fail("boot: no simulated RTC %s", text + 4);
    system_ns = seconds * kNanosPerSecond;
  } else if (!parse_seconds_ns(text, &system_ns) || system_ns < 0) {
    return fail("boot: %s is neither epoch seconds nor rtc:PATH", text);
  }
  vclock_boot(system_ns);
  return print_now();
}

int set_rtc(const char *path, const char *text) {
  long long seconds, frac;
  if (!parse_seconds_split(text, &seconds, &frac))
    return fail("set-rtc: %s is not epoch seconds", text);
  if (!rtc_sim_write(path, seconds, frac)) return fail("no simulated RTC %s", path);
  return print_rtc(path);
}

}  // namespace

int main(int argc, char **argv) {
  if (!devsim_config_path()) return fail("%s is not set", "DEVSIM_CONFIG");
  if (argc == 2 && strcmp(argv[1], "now") == 0) return print_now();
  if (argc == 3 && strcmp(argv[1], "advance") == 0) return advance(argv[2]);
  if (argc == 3 && strcmp(argv[1], "boot") == 0) return boot(argv[2]);
  if (argc == 3 && strcmp(argv[1], "rtc") == 0) return print_rtc(argv[2]);
  if (argc == 4 && strcmp(argv[1], "set-rtc") == 0) return set_rtc(argv[2], argv[3]);
  return usage();
}
