// devsimctl: changes the simulated world of one configuration (DEVSIM_CONFIG)
// between the processes of a scenario: time passing while the device is off,
// a reboot, something outside the device writing an RTC. It is linked with
// the simulator, so it reads the configuration and the shared state as every
// simulated process does. See devsim.h for the commands.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "devsim.h"
#include "random_sim.h"
#include "rtc_sim.h"
#include "vclock.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: devsimctl now\n"
          "       devsimctl advance SECONDS\n"
          "       devsimctl off SECONDS\n"
          "       devsimctl boot SYSTIME|rtc:PATH\n"
          "       devsimctl rtc PATH\n"
          "       devsimctl set-rtc PATH EPOCH\n"
          "       devsimctl unplug|plug PATH\n"
          "       devsimctl clocks\n"
          "       devsimctl ntp on|off\n"
          "       devsimctl step-system SECONDS\n"
          "       devsimctl set-system EPOCH\n"
          "       devsimctl suspend SECONDS [rtc:PATH]\n"
          "       devsimctl random LENGTH\n");
  return 2;
}

// The format must hold exactly one %s. Callers with a fixed message pass the text, or part of it,
// as `what`.
int fail(const char *format, const char *what) {
  fprintf(stderr, "devsimctl: ");
  fprintf(stderr, format, what);
  fputc('\n', stderr);
  return 2;
}

// Expects frac_ns from 0 to 999999999 and cuts to microseconds without rounding: 5 and 123456789
// print as 5.123456.
void print_seconds(long long seconds, long long frac_ns) {
  printf("%lld.%06lld", seconds, frac_ns / 1000);
}

void print_ns(long long ns) {
  // Floor division keeps the fraction from becoming negative for times before the epoch, as
  // print_seconds needs.
  print_seconds(floor_div(ns, nanos_per_second), floor_mod(ns, nanos_per_second));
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

// Every clock of the simulated kernel and its discipline.
int print_clocks() {
  kernel_clock k;
  // One snapshot and one instant serve all the clocks below. Reading each clock separately would
  // let time pass between them and blur the differences a test compares.
  long long now = vclock_kernel_snapshot(&k);
  const struct {
    const char *name;
    long long ns;
  } clocks[] = {{"true", now},
                {"system", kernel_wall_ns(&k, now)},
                {"monotonic", kernel_mono_ns(&k, now)},
                {"boottime", kernel_boottime_ns(&k, now)},
                {"raw", kernel_raw_ns(&k, now)}};
  for (const auto &c : clocks) {
    printf("%s=", c.name);
    print_ns(c.ns);
    printf(" ");
  }
  char slew[40];
  printf("freq=%.6f slew=%s status=0x%llx\n", kernel_correction_ppm(&k),
         format_delta_ns(kernel_adjtime_left_ns(&k, now), slew, sizeof slew), k.status);
  return 0;
}

// Called after the change has been made, so the logged time and the printed clocks show the world
// that results.
int log_at_now(const char *event) {
  char when[40];
  devsim_log("%s at true time %s", event, format_ns(vclock_true_ns(), when, sizeof when));
  return print_clocks();
}

int ntp(const char *text) {
  if (strcmp(text, "on") != 0 && strcmp(text, "off") != 0)
    return fail("ntp: %s is neither on nor off", text);
  vclock_set_ntp_client(strcmp(text, "on") == 0);
  return log_at_now(strcmp(text, "on") == 0 ? "ntp on" : "ntp off");
}

int step_system(const char *text) {
  long long ns;
  // A negative number is accepted here, as a step may go backwards; set_system() refuses one
  // because it takes an absolute time.
  if (!parse_seconds_ns(text, &ns)) return fail("step-system: %s is not a number of seconds", text);
  vclock_step_system(ns, "devsimctl");
  return print_now();
}

int set_system(const char *text) {
  long long ns;
  if (!parse_seconds_ns(text, &ns) || ns < 0)
    return fail("set-system: %s is not epoch seconds", text);
  vclock_set_system(ns, "devsimctl");
  return print_now();
}

// The sleep as the kernel measures it on resume: by the system clock's own
// count, or with "rtc:PATH" by that RTC (the persistent clock), in whole
// seconds read before and after, so that the wall clock comes back off by
// the RTC's drift over the sleep.
int suspend(const char *text, const char *persistent) {
  long long ns;
  if (!parse_seconds_ns(text, &ns) || ns < 0)
    return fail("suspend: %s is not a number of seconds", text);
  if (!vclock_is_virtual()) return fail("suspend: %s", "the clock is real, not virtual");
  long long measured = ns;
  if (persistent) {
    if (strncmp(persistent, "rtc:", 4) != 0) return fail("suspend: %s is not rtc:PATH", persistent);
    long long before, after, frac;
    if (!rtc_sim_reading(persistent + 4, &before, &frac) ||
        !rtc_sim_reading_at(persistent + 4, vclock_true_ns() + ns, &after, &frac))
      return fail("suspend: no simulated RTC %s", persistent + 4);
    measured = (after - before) * nanos_per_second;
  }
  vclock_suspend_measured(ns, measured);
  char by[40], when[40];
  if (persistent) {
    char seen[40];
    devsim_log("suspend %s to true time %s measured=%s by %s", format_ns(ns, by, sizeof by),
               format_ns(vclock_true_ns(), when, sizeof when),
               format_delta_ns(measured, seen, sizeof seen), persistent + 4);
  } else {
    devsim_log("suspend %s to true time %s", format_ns(ns, by, sizeof by),
               format_ns(vclock_true_ns(), when, sizeof when));
  }
  return print_clocks();
}

int random_bytes(const char *text) {
  long long length;
  // The limit is the size of the buffer below; the two must change together.
  if (!parse_count(text, 4096, &length)) return fail("random: %s is not a length up to 4096", text);
  // A negative seed stands for no seed, and is ruled out before the cast to unsigned.
  if (random_sim_seed() < 0) return fail("random: %s", "no \"random seed=N\" line");
  unsigned char bytes[4096];
  random_sim_bytes(static_cast<uint64_t>(random_sim_seed()), 0, bytes, static_cast<size_t>(length));
  for (long long i = 0; i < length; ++i) printf("%02x", bytes[i]);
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
  // Logged after the time has passed, so the line gives both the amount and the new true time.
  devsim_log("advance %s to true time %s", format_ns(ns, by, sizeof by),
             format_ns(vclock_true_ns(), when, sizeof when));
  return print_now();
}

// The device switched off for a while: as advance, every RTC with an
// off_rate running at it meanwhile.
int switch_off(const char *text) {
  long long ns;
  if (!parse_seconds_ns(text, &ns) || ns < 0)
    return fail("off: %s is not a number of seconds", text);
  if (!vclock_is_virtual()) return fail("off: %s", "the clock is real, not virtual");
  rtc_sim_switch_off();
  vclock_pass(ns, false);
  rtc_sim_switch_on();
  char by[40], when[40];
  devsim_log("off %s to true time %s", format_ns(ns, by, sizeof by),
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
    // With the RTC at 1700000000.9 the system clock starts at 1700000000.0; frac is read but not
    // used.
    system_ns = seconds * nanos_per_second;
  } else if (!parse_seconds_ns(text, &system_ns) || system_ns < 0) {
    return fail("boot: %s is neither epoch seconds nor rtc:PATH", text);
  }
  vclock_boot(system_ns);
  return print_now();
}

int plug(const char *path, bool plugged) {
  if (!rtc_sim_plug(path, plugged)) return fail("no simulated RTC %s", path);
  return print_now();
}

int set_rtc(const char *path, const char *text) {
  long long seconds, frac;
  if (!parse_seconds_split(text, &seconds, &frac))
    return fail("set-rtc: %s is not epoch seconds", text);
  if (!rtc_sim_write(path, seconds, frac)) return fail("no simulated RTC %s", path);
  // Reads the RTC back instead of echoing the argument, so the output is what the model now holds.
  return print_rtc(path);
}

}  // namespace

int main(int argc, char **argv) {
  if (!devsim_config_path()) return fail("%s is not set", "DEVSIM_CONFIG");
  if (argc == 2 && strcmp(argv[1], "now") == 0) return print_now();
  if (argc == 3 && strcmp(argv[1], "advance") == 0) return advance(argv[2]);
  if (argc == 3 && strcmp(argv[1], "boot") == 0) return boot(argv[2]);
  if (argc == 3 && strcmp(argv[1], "rtc") == 0) return print_rtc(argv[2]);
  if (argc == 3 && strcmp(argv[1], "unplug") == 0) return plug(argv[2], false);
  if (argc == 3 && strcmp(argv[1], "plug") == 0) return plug(argv[2], true);
  if (argc == 4 && strcmp(argv[1], "set-rtc") == 0) return set_rtc(argv[2], argv[3]);
  if (argc == 2 && strcmp(argv[1], "clocks") == 0) return print_clocks();
  if (argc == 3 && strcmp(argv[1], "ntp") == 0) return ntp(argv[2]);
  if (argc == 3 && strcmp(argv[1], "step-system") == 0) return step_system(argv[2]);
  if (argc == 3 && strcmp(argv[1], "set-system") == 0) return set_system(argv[2]);
  if (argc == 3 && strcmp(argv[1], "suspend") == 0) return suspend(argv[2], nullptr);
  if (argc == 4 && strcmp(argv[1], "suspend") == 0) return suspend(argv[2], argv[3]);
  if (argc == 3 && strcmp(argv[1], "off") == 0) return switch_off(argv[2]);
  if (argc == 3 && strcmp(argv[1], "random") == 0) return random_bytes(argv[2]);
  return usage();
}
