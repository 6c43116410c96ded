#include "writers.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clocks_check.h"
#include "replace_file.h"
#include "report.h"
#include "system_clock.h"

namespace {

// The system's files as the product reads them.
constexpr const char *system_root = "";

bool exists_below(const char *root, const char *path, int mode) {
  char full[PATH_MAX];
  snprintf(full, sizeof full, "%s%s", root, path);
  return access(full, mode) == 0;
}

// The value a shell file assigns to `key` last ("KEY=value", "KEY='value'",
// "export KEY=value"); false when it assigns none.
bool assigned_value(const char *text, const char *key, char *value, size_t size) {
  bool found = false;
  size_t key_length = strlen(key);
  for (const char *line = text; *line;) {
    const char *at = line;
    while (*at == ' ' || *at == '\t') {
      ++at;
    }
    if (strncmp(at, "export ", 7) == 0) {
      at += 7;
    }
    if (strncmp(at, key, key_length) == 0 && at[key_length] == '=') {
      at += key_length + 1;
      size_t used = 0;
      while (*at && *at != '\n' && *at != ' ' && *at != '\t' && *at != '#' && used + 1 < size) {
        if (*at != '"' && *at != '\'') {
          value[used++] = *at;
        }
        ++at;
      }
      value[used] = '\0';
      found = true;
    }
    const char *end = strchr(line, '\n');
    line = end ? end + 1 : line + strlen(line);
  }
  return found;
}

// KEY as /etc/default/rcS and then /etc/default/hwclock set it (the order the
// scripts read them in).
bool script_setting(const char *root, const char *key, char *value, size_t size) {
  char text[4096];
  bool found = false;
  const char *files[] = {"/etc/default/rcS", "/etc/default/hwclock"};
  for (const char *file : files) {
    if (read_system_file(root, file, text, sizeof text) && assigned_value(text, key, value, size)) {
      found = true;
    }
  }
  return found;
}

// Whether `name` below the root's /dev is the drifter.
bool names_drifter(const char *root, const char *name, const char *drifter) {
  char full[PATH_MAX];
  snprintf(full, sizeof full, "%s%s%s", root, name[0] == '/' ? "" : "/dev/", name);
  return same_clock(full, drifter);
}

void add_writer(other_writers *out, writer_kind kind, const char *device) {
  if (out->count == max_other_writers) {
    return;
  }
  other_writer *w = &out->found[out->count++];
  w->kind = kind;
  copy_cut(device, w->device, sizeof w->device);
}

constexpr const char *hwclock_script = "/etc/init.d/hwclock.sh";

void find_hwclock_scripts(const char *root, const char *drifter, other_writers *out) {
  char text[8192];
  if (!exists_below(root, hwclock_script, X_OK) ||
      !read_system_file(root, hwclock_script, text, sizeof text)) {
    return;
  }
  if (strstr(text, "HCTOSYS_DEVICE")) {
    // Debian's: it does nothing under systemd. Its stop links come with it
    // (and come back with its package's upgrades): they are not looked at.
    char device[64] = "rtc0";
    script_setting(root, "HCTOSYS_DEVICE", device, sizeof device);
    if (!exists_below(root, "/run/systemd/system", F_OK) && names_drifter(root, device, drifter)) {
      add_writer(out, writer_kind::debian_hwclock_script, device);
    }
    return;
  }
  if (!strstr(text, "--systohc") && !strstr(text, " -w")) {
    return;
  }
  char access_value[16] = "";
  script_setting(root, "HWCLOCKACCESS", access_value, sizeof access_value);
  if (strcmp(access_value, "no") == 0) {
    return;
  }
  // busybox's hwclock takes the first of /dev/rtc and /dev/rtc0 that is there.
  char device[64] = "";
  if (!script_setting(root, "HWCLOCKDEVICE", device, sizeof device) || device[0] == '\0') {
    copy_cut(exists_below(root, "/dev/rtc", F_OK) ? "rtc" : "rtc0", device, sizeof device);
  }
  if (names_drifter(root, device, drifter)) {
    add_writer(out, writer_kind::busybox_hwclock_script, device);
  }
}

// Whether the kernel's 11-minute mode writes the drifter: the kernel's RTC
// for it (CONFIG_RTC_SYSTOHC_DEVICE) is taken to be the one sysfs marks
// hctosys (CONFIG_RTC_HCTOSYS_DEVICE, the same unless the kernel was
// configured apart); the drifter's node is named rtcN under the links.
bool kernel_writes(const char *root, const char *drifter, char *name, size_t size) {
  char real[PATH_MAX];
  if (!realpath(drifter, real)) {
    return false;
  }
  const char *base = strrchr(real, '/') + 1;
  char path[PATH_MAX];
  char text[8];
  snprintf(path, sizeof path, "/sys/class/rtc/%.32s/hctosys", base);
  if (strncmp(base, "rtc", 3) != 0 || !read_system_file(root, path, text, sizeof text) ||
      text[0] != '1') {
    return false;
  }
  snprintf(name, size, "%.32s", base);
  return true;
}

}  // namespace

bool read_system_file(const char *root, const char *path, char *text, size_t size) {
  char full[PATH_MAX];
  snprintf(full, sizeof full, "%s%s", root, path);
  int fd = open(full, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat st = {};
  size_t length = 0;
  bool got = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read_up_to(fd, text, size, &length);
  close(fd);
  return got;
}

void find_other_writers(const char *root, const char *drifter, bool ntp_synchronised,
                        other_writers *out) {
  out->count = 0;
  find_hwclock_scripts(root, drifter, out);
  char name[64];
  if (ntp_synchronised && kernel_writes(root, drifter, name, sizeof name)) {
    add_writer(out, writer_kind::kernel_eleven_minute, name);
  }
}

const char *describe_writer(writer_kind kind) {
  switch (kind) {
    case writer_kind::debian_hwclock_script:
      return "Debian's /etc/init.d/hwclock.sh, at every shutdown";
    case writer_kind::busybox_hwclock_script:
      return "the hwclock script /etc/init.d/hwclock.sh, at every shutdown";
    case writer_kind::kernel_eleven_minute:
      return "the kernel's 11-minute mode, while NTP has the clock";
  }
  return "";
}

const char *writer_advice(writer_kind kind) {
  switch (kind) {
    case writer_kind::debian_hwclock_script:
      return "put HCTOSYS_DEVICE=none in /etc/default/hwclock";
    case writer_kind::busybox_hwclock_script:
      return "set HWCLOCKACCESS=no in /etc/default/rcS";
    case writer_kind::kernel_eleven_minute:
      return "stop the 11-minute mode";
  }
  return "";
}

void find_system_writers(const keeper_config *config, other_writers *out) {
  clock_discipline discipline;
  query_clock_discipline(&discipline);
  find_other_writers(system_root, config->drifter, discipline.known && discipline.ntp_has_clock,
                     out);
}

// Not inlined into its one caller, where it costs more than the call (ARMv7).
__attribute__((noinline)) void report_other_writers(const keeper_config *config) {
  other_writers writers;
  find_system_writers(config, &writers);
  for (int i = 0; i < writers.count; ++i) {
    const other_writer *w = &writers.found[i];
    report_at(report_level::warning, "%s also writes the drifter %s (as %s): %s; see %s(8)",
              describe_writer(w->kind), config->drifter, w->device, writer_advice(w->kind),
              keeper_name);
  }
}
