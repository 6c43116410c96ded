// Shared pieces of the reliability trials: a scratch folder with a simulated
// pair of RTCs, runs of the tools under the syscall-boundary helper, folder
// listings, and small file systems mounted for one test.
#pragma once

#include <string>
#include <vector>

#include "tool_run.h"

// The well-formed state line: "%lf %lli %lf\n" as the save writes it.
bool is_state_line(const std::string &text);

// A folder for one trial with a simulator configuration of two RTCs: the
// drifter gaining `rate` seconds per day and the master, both showing
// `start` (epoch seconds) at the start of the virtual clock, with sub-second
// phases so that offsets are not whole. `extra` lines are appended.
struct sim_setup {
  std::string dir;       // the trial's folder
  std::string config;    // DEVSIM_CONFIG
  std::string drifter;   // simulated device paths
  std::string master;
};
sim_setup make_sim_setup(const std::string &dir, const std::string &drifter_extra = "",
                         const std::string &master_extra = "", long long start = 1700432000);

// The lines of the simulator's event log ("<config>.log").
std::vector<std::string> sim_log(const sim_setup &sim);

// Names in a folder, without "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> list_dir(const std::string &dir);

// Runs clockdrift under the syscall-boundary helper (see syscall_stop.cpp);
// `mode` is e.g. {"--kill-at", "7"} or {"--count"}.
tool_result run_clockdrift_stopped(const sim_setup &sim, const std::string &window_dir,
                                   const std::vector<std::string> &mode,
                                   const std::vector<std::string> &args);

// The helper's status when it cannot trace on this architecture (x86-64 only).
constexpr int kSyscallStopUnsupported = 125;

// Number of stops in the window of a finished --count run ("stops N" on stderr), -1 if none.
long stops_counted(const tool_result &result);

// Syscall names at the window's entry stops, as logged by --log FILE.
std::vector<std::string> read_syscall_log(const std::string &path);

// A tmpfs of `size_kib` KiB (and at most `inodes` files, 0 for the default)
// mounted on `dir` for the life of the object; ok() is false where mounting is
// not permitted (the test then skips).
class scoped_tmpfs {
 public:
  scoped_tmpfs(const std::string &dir, int size_kib, int inodes = 0);
  ~scoped_tmpfs();
  scoped_tmpfs(const scoped_tmpfs &) = delete;
  scoped_tmpfs &operator=(const scoped_tmpfs &) = delete;
  bool ok() const { return mounted_; }
  bool remount_read_only();
  // Fills the file system with one file until it has no space left.
  void fill();

 private:
  std::string dir_;
  bool mounted_ = false;
};
