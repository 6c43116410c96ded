// The world shared by the processes of one configuration (world.cpp): true
// time, the simulated kernel's clock record and the simulated RTCs' records,
// kept in "<config>.state" and mapped by every process.
#pragma once

#include <time.h>

#include "timekeeping.h"

// How true time runs, from the configuration.
struct world_settings {
  bool virtual_time;          // a count shared by the processes; else the host's clock ...
  long long shift_ns;         // ... plus this
  long long start_ns;         // virtual: true time is at least this
  long long first_true_ns;    // a new world starts here
  long long oscillator_nppm;  // a new world's kernel: its oscillator ...
  int ntp_configured;         // ... its NTP client (-1 not configured, 0 off, 1 on) ...
  long long mono_at_boot_ns;  // ... and its monotonic clocks at boot
};

// Maps the shared record (creating it where there is none), once the
// configuration has been read.
void world_open(const world_settings *settings_given);

long long world_true_ns();
// Virtual time: true time passes for every process of the world.
void world_add_true_ns(long long ns);
// A simulated boot at true time `true_ns`; returns how many there have been.
long long world_note_boot(long long true_ns);

// The kernel's clock record: a snapshot (returns true time at it); and a
// change, begun with the record anchored at true time now (returned) and
// stored by the commit. Nothing may fail between the two: other processes
// wait for the commit.
long long world_kernel_snapshot(kernel_clock *k);
long long world_kernel_begin(kernel_clock *k);
void world_kernel_commit(const kernel_clock *k);

// The lasting record of one simulated RTC: at true time `true_ns` it showed
// `clock_s` + `clock_frac_ns`, and it runs `rate` seconds a day fast.
struct world_rtc_record {
  long long clock_s;
  long long clock_frac_ns;
  long long true_ns;
  double rate;
};
// The record of the RTC at `path`, created from `initial` if there is none
// yet: its index, or -1 when the table is full.
int world_attach_rtc(const char *path, const world_rtc_record *initial, world_rtc_record *current);
// Index of the record of `path`, or -1.
int world_find_rtc(const char *path);
void world_read_rtc(int index, world_rtc_record *out);
void world_write_rtc(int index, const world_rtc_record *record);
// Whether the RTC's node is unplugged: gone for every process until plugged
// in again (its time runs on).
bool world_rtc_unplugged(int index);
void world_set_rtc_unplugged(int index, bool unplugged);
// The next number of the RTC's noise sequence: 0, 1, 2, ... across processes.
long long world_rtc_draw(int index);

// The host's clock (real mode's true time follows it) and a real sleep.
long long world_host_ns(clockid_t id);
void world_host_sleep(long long ns);
