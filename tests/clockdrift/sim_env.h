// A simulated pair of clocks for one end-to-end test: a folder with the
// simulator's configuration, and readers for what the simulator records
// (the sets written into the clocks, the opens, the intercepted calls).
#pragma once

#include <string>
#include <vector>

#include "tool_run.h"

struct rtc_set {
  std::string device;
  long long value;   // the time written, seconds since the epoch (UTC)
  std::string wall;  // wall-clock time of the set, "S.uuuuuu"
};

struct sim_env {
  std::string dir;     // the test's own folder
  std::string config;  // DEVSIM_CONFIG
  std::string drifter, master;

  std::string path(const char *name) const { return dir + "/" + name; }
  std::string log() const;
  std::vector<rtc_set> sets() const;
  // How many times the device was opened (successfully), in all runs so far.
  int opens(const std::string &device) const;
  // How many times a descriptor of the device was closed, in all runs so far.
  int closes(const std::string &device) const;
  // The "calls" line of the last run that made intercepted calls.
  std::string last_calls() const;
  // The tool under this simulator, with extra environment entries.
  tool_result run(const std::vector<std::string> &args, const tool_options &extra = {}) const;
};

// A fresh folder named after the running test, with a configuration made of
// `lines`. The devices "<dir>/drifter" and "<dir>/master" are meant to be
// configured in them as $D and $M, which are replaced by their paths.
sim_env make_sim(const std::string &lines);
// Rewrites the configuration of an existing environment (the state lasts).
void rewrite_config(const sim_env &env, const std::string &lines);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> folder_entries(const std::string &dir);
