// Simulated devices for one end-to-end test: a folder of the test's own with
// the simulator's configuration, and readers for what the simulator records
// in its event log (the sets written into the clocks, the opens and closes,
// the framebuffer calls, the intercepted entry points).
#pragma once

#include <string>
#include <vector>

#include "tool_run.h"

// The drifter shows 1600000000.0 when the virtual clock starts at .25, so it
// ticks at a quarter past each wall second; the master shows the wall clock
// and ticks on the whole second. A -sync sets the drifter at 01.5 and then
// measures an offset of 0.5 with the sync time 1700000002.
extern const char kTwoClocks[];

// A drifter gaining 20 seconds a day and a master, both showing `start`
// when the virtual clock starts there, with sub-second phases (0.25 and 0.625)
// so that offsets are not whole. `drifter_extra` and `master_extra` are added
// to their lines (faults, for instance).
std::string drifting_pair(long long start = 1700432000, const std::string &drifter_extra = "",
                          const std::string &master_extra = "");

struct rtc_set {
  std::string device;
  long long value;   // the time written, seconds since the epoch (UTC)
  std::string wall;  // wall-clock time of the set, "S.uuuuuu"
};

struct sim_env {
  std::string dir;              // the test's own folder
  std::string config;           // DEVSIM_CONFIG
  std::string drifter, master;  // the clocks' device paths ($D, $M)
  std::string framebuffer;      // the file that holds a framebuffer's memory ($F)

  std::string path(const char *name) const { return dir + "/" + name; }
  // `text` with $D, $M and $F replaced by their paths.
  std::string expand(std::string text) const;

  std::string log() const;
  // The log's lines that begin with `prefix`, in order.
  std::vector<std::string> log_lines(const std::string &prefix = "") const;
  std::vector<rtc_set> sets() const;
  // How many times the device was opened (successfully), in all runs so far.
  int opens(const std::string &device) const;
  // How many times a descriptor of the device was closed, in all runs so far.
  int closes(const std::string &device) const;
  // The "calls" line of the last run that made intercepted calls.
  std::string last_calls() const;
  // The framebuffer's lines ("fb-open /dev/fb0 O_RDWR fd=3", ...), in order;
  // without their " fd=N" unless `keep_fd` (an emulator may hold low
  // descriptors of its own).
  std::vector<std::string> framebuffer_calls(bool keep_fd = false) const;

  // clockdrift under this simulator, with extra options.
  tool_result run(const std::vector<std::string> &args, const tool_options &extra = {}) const;
  // Any program under this simulator.
  tool_result run_program(const char *program, const std::vector<std::string> &args,
                          const tool_options &extra = {}) const;
};

// A fresh folder named after the running test, with a configuration made of
// `lines`. The clocks "<dir>/drifter" and "<dir>/master" and the framebuffer
// memory "<dir>/fb0.raw" are meant to be configured in them as $D, $M and $F,
// which are replaced by their paths.
sim_env make_sim(const std::string &lines);
// The same in an existing folder `dir` (a file system mounted for the test,
// one of several trials of a test).
sim_env make_sim_in(const std::string &dir, const std::string &lines);
// Rewrites the configuration of an existing environment (the state lasts).
void rewrite_config(const sim_env &env, const std::string &lines);
// The running test's name as a file name: "<program>_<suite>_<test>".
std::string test_file_name();
