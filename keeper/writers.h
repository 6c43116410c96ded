// Other programs set up to write the drifter: each such write moves it off
// its course (the keeper finds out afterwards, as a foreign write, and starts
// a new segment). The boot step and status name them, with what to do.
//
// - Debian's /etc/init.d/hwclock.sh writes /dev/$HCTOSYS_DEVICE (rtc0 unless
//   /etc/default/hwclock or /etc/default/rcS says otherwise) with
//   hwclock --systohc at every shutdown and reboot, except under systemd
//   (/run/systemd/system).
// - busybox's hwclock script (/etc/init.d/hwclock.sh of OpenEmbedded's
//   busybox-hwclock, and the like) writes HWCLOCKDEVICE, else /dev/rtc or
//   /dev/rtc0, at shutdown unless HWCLOCKACCESS=no.
// - The kernel's 11-minute mode writes its RTC (CONFIG_RTC_SYSTOHC_DEVICE,
//   taken to be the one /sys/class/rtc marks hctosys: the kernel's
//   configuration is rarely on the device) every 11 minutes while an NTP
//   client has the system clock synchronised.
//
// Every path is read below a root: the system's own (/) in the program, a
// folder of the test's in the tests.
#pragma once

#include "config.h"

enum class writer_kind { debian_hwclock_script, busybox_hwclock_script, kernel_eleven_minute };

struct other_writer {
  writer_kind kind;
  char device[64];  // the clock it writes, as it names it ("rtc0", "/dev/rtc")
};

constexpr int max_other_writers = 3;

struct other_writers {
  int count;
  other_writer found[max_other_writers];
};

// The writers set up below `root` ("" for the system's) whose clock is
// `drifter`; `ntp_synchronised`: an NTP client has the system clock now.
void find_other_writers(const char *root, const char *drifter, bool ntp_synchronised,
                        other_writers *out);

// What the writer is and when it writes ("/etc/init.d/hwclock.sh at shutdown").
const char *describe_writer(writer_kind kind);
// What to do about it, in a few words (the man page says more).
const char *writer_advice(writer_kind kind);

// The system's writers of the configured drifter, found as the keeper runs
// (the kernel asked whether NTP has the clock).
void find_system_writers(const keeper_config *config, other_writers *out);

// At the boot step: a warning for each.
void report_other_writers(const keeper_config *config);

// A small regular file's text below `root`, without following a FIFO's or a
// device's open into a wait; false when it cannot be read.
bool read_system_file(const char *root, const char *path, char *text, size_t size);
