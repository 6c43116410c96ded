#include "clocks_check.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/rtc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report.h"

namespace {

// A regular file is an RTC only when it answers RTC_RD_TIME: what the
// kernel's files and a mistyped path do not.
bool answers_rtc_read(const char *path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  rtc_time t = {};
  bool answered = ioctl(fd, RTC_RD_TIME, &t) == 0 || errno != ENOTTY;
  close(fd);
  return answered;
}

}  // namespace

clock_presence find_clock(const char *path) {
  struct stat st = {};
  if (stat(path, &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? clock_presence::missing
                                               : clock_presence::unreadable;
  }
  if (S_ISCHR(st.st_mode)) {
    return clock_presence::there;
  }
  if (S_ISREG(st.st_mode) && answers_rtc_read(path)) {
    return clock_presence::there;
  }
  return clock_presence::not_rtc;
}

bool same_clock(const char *a, const char *b) {
  if (strcmp(a, b) == 0) {
    return true;
  }
  char real_a[PATH_MAX];
  char real_b[PATH_MAX];
  if (realpath(a, real_a) && realpath(b, real_b) && strcmp(real_a, real_b) == 0) {
    return true;
  }
  struct stat sa = {};
  struct stat sb = {};
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) {
    return false;
  }
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) {
    return sa.st_rdev == sb.st_rdev;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

const char *describe_presence(clock_presence presence) {
  switch (presence) {
    case clock_presence::there:
      return "there";
    case clock_presence::missing:
      return "not there";
    case clock_presence::not_rtc:
      return "not an RTC";
    case clock_presence::unreadable:
      return "out of reach";
  }
  return "";
}

bool check_clocks_at_boot(const keeper_config *config, const keeper_state *state) {
  if (config->default_file_missing) {
    report_at(report_level::info, "no %s: the defaults are used", default_config_path);
  }
  if (config_has_master(config)) {
    clock_presence master = find_clock(config->master);
    if (master == clock_presence::missing) {
      if (state->master_seen_at > 0) {
        char when[64];
        report_at(report_level::notice, "the master %s is not there (last seen %s)", config->master,
                  format_utc(state->master_seen_at, when, sizeof when));
      } else {
        report_at(report_level::notice, "the master %s is not there (never seen)", config->master);
      }
    } else if (master != clock_presence::there) {
      report_at(report_level::warning, "the master %s is %s", config->master,
                describe_presence(master));
    }
  }
  clock_presence drifter = find_clock(config->drifter);
  if (drifter != clock_presence::there) {
    report_at(report_level::error, "the drifter %s is %s", config->drifter,
              describe_presence(drifter));
    return false;
  }
  return true;
}
