// What the keeper's end-to-end tests share: a device whose drifter gains
// 2.5 s a day and whose master shows true time, days lived in virtual time.
#pragma once

#include <string>

#include "keeper_run.h"
#include "keeper_state.h"

// The drifter starts 0.3 s ahead; the virtual clock starts at 1700000000.
extern const char kDevice[];

// A reboot: the system clock starts at 1970, as a kernel without hctosys.
void boot(const keeper_device &d);
void unplug_master(const keeper_device &d);
void plug_master(const keeper_device &d);
void advance(const keeper_device &d, double seconds);
// The system clock minus true time now.
double system_error(const keeper_device &d);
// The keeper's state file as read back (the test fails on a damaged one).
keeper_state read_keeper_state(const keeper_device &d);
// A boot with the master, then `hours` periodic steps an hour apart.
void measure_for_hours(const keeper_device &d, int hours);

// Holds a lock on `path` in a process of its own (flock(1) without a fork of
// its own, so that killing it at the end releases the lock): shared or
// exclusive, as root or, given a uid and gid, as that user.
class lock_holder {
 public:
  explicit lock_holder(const std::string &path, bool shared = false, int as_uid = -1,
                       int as_gid = -1);
  ~lock_holder();
  lock_holder(const lock_holder &) = delete;
  lock_holder &operator=(const lock_holder &) = delete;

 private:
  int pid_ = -1;
};
