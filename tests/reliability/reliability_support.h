// Shared pieces of the reliability trials: runs of the tools under the
// syscall-boundary helper or with standard descriptors closed, another local
// user and a racing one, folders every user reaches, and small file systems
// mounted for one test. The simulated clocks are those of every end-to-end
// test (sim_env.h; drifting_pair is the trials' pair).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "sim_env.h"
#include "tool_run.h"

// The well-formed state line: "%lf %lli %lf\n" as the save writes it.
bool is_state_line(const std::string &text);

// Runs clockdrift under the syscall-boundary helper (see syscall_stop.cpp);
// `mode` is e.g. {"--kill-at", "7"} or {"--count"}.
tool_result run_clockdrift_stopped(const sim_env &sim, const std::string &window_dir,
                                   const std::vector<std::string> &mode,
                                   const std::vector<std::string> &args, int timeout_seconds = 120);

// The helper's status when it cannot trace on this architecture (x86-64 only).
constexpr int kSyscallStopUnsupported = 125;

// Number of stops in the window of a finished --count run ("stops N" on stderr), -1 if none.
long stops_counted(const tool_result &result);

// Syscall names at the window's entry stops, as logged by --log FILE.
std::vector<std::string> read_syscall_log(const std::string &path);
// Whether a logged call is one of the rename family (rename, renameat,
// renameat2): the moment a save's new name replaces the old.
bool is_rename(const std::string &call);

// Another local user for the trials that play a hostile one: nobody, whom a
// forked child becomes (no user is created).
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;
// Whether this process may act as another user (root, natively).
bool can_act_as_other_user();
// Runs `body` in a forked child that has become kOtherUser; its result is the
// child's exit status (body's return value), 125 when the change failed.
int as_other_user(const std::function<int()> &body);

// clockdrift run as kOtherUser under the simulator, without the right to set
// the clock (setpriv). Status 125 with a note in err when that user cannot
// reach the build tree's program and simulator (the caller skips).
tool_result run_clockdrift_as_other_user(const sim_env &sim, const std::vector<std::string> &args,
                                         int timeout_seconds = 30);

// The expected message of a save that failed: "Error saving state file PATH:
// REASON\n", REASON as strerror() gives it.
std::string save_error(const std::string &path, int reason);

// A forked child, already kOtherUser, that runs `step` over and over until it
// is stopped, at most `max_steps` times and for at most `max_seconds`: a
// racing attacker with a bound on both.
class racer {
 public:
  racer(std::function<void()> step, long max_steps, double max_seconds);
  ~racer();
  racer(const racer &) = delete;
  racer &operator=(const racer &) = delete;
  // Stops the child; the number of steps it made.
  long stop();

 private:
  pid_t pid_ = -1;
  long *steps_ = nullptr;  // shared with the child
};

// A folder under /tmp (which every user reaches) for one trial, removed with
// everything in it at the end. `mode` as for chmod, e.g. 01777 for a sticky
// folder that every user may write, as /tmp itself.
class shared_folder {
 public:
  explicit shared_folder(mode_t mode);
  ~shared_folder();
  shared_folder(const shared_folder &) = delete;
  shared_folder &operator=(const shared_folder &) = delete;
  const std::string &path() const { return path_; }
  std::string at(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file bind-mounted over another for the life of the object (a common way
// to keep one writable file on a read-only root); ok() is false where
// mounting is not permitted (the test then skips).
class scoped_bind_mount {
 public:
  scoped_bind_mount(const std::string &source, const std::string &target);
  ~scoped_bind_mount();
  scoped_bind_mount(const scoped_bind_mount &) = delete;
  scoped_bind_mount &operator=(const scoped_bind_mount &) = delete;
  bool ok() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

// The current value of a kernel setting under /proc/sys, -1 when unreadable.
int sysctl_value(const char *name);

// A run of a tool with some standard descriptors closed and its peak memory.
struct detached_result {
  int status = -1;
  long max_rss_kib = 0;
};
detached_result run_detached(const char *tool, const std::vector<std::string> &args,
                             const std::string &sim_config, const std::vector<int> &closed_fds,
                             int timeout_seconds = 60);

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
