#include "reliability_support.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

extern char **environ;

bool is_state_line(const std::string &text) {
  // regex_match must consume the whole text, so a missing newline or a second line fails.
  // "0.500000 1700000000 0.000000\n" matches; "0.5 1700000000 0.000000\n" does not, as each
  // fraction needs six digits.
  static const std::regex line(R"(-?[0-9]+\.[0-9]{6} -?[0-9]+ -?[0-9]+\.[0-9]{6}\n)");
  return std::regex_match(text, line);
}

tool_result run_clockdrift_stopped(const sim_env &sim, const std::string &window_dir,
                                   const std::vector<std::string> &mode,
                                   const std::vector<std::string> &args, int timeout_seconds) {
  std::vector<std::string> full = {"--dir", window_dir};
  full.insert(full.end(), mode.begin(), mode.end());
  // The helper stops reading its own options at "--"; clockdrift and its arguments must follow it.
  full.push_back("--");
  full.push_back(clockdrift_path());
  full.insert(full.end(), args.begin(), args.end());
  tool_options options;
  options.timeout_seconds = timeout_seconds;
  return sim.run_program(SYSCALL_STOP_BIN, full, options);
}

long stops_counted(const tool_result &result) {
  std::istringstream in(result.err);
  // Stays -1 unless a line starts with "stops "; of several such lines the last wins. The offset 6
  // skips that prefix, so "stops 42" gives 42.
  long stops = -1;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("stops ", 0) == 0) stops = strtol(line.c_str() + 6, nullptr, 10);
  return stops;
}

std::vector<std::string> read_syscall_log(const std::string &path) {
  std::vector<std::string> names;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

bool is_rename(const std::string &call) { return call.rfind("rename", 0) == 0; }

#ifndef SANITIZER_RUNTIME
#define SANITIZER_RUNTIME ""
#endif

namespace {

bool become_other_user() {
  // The user id goes last: once it is given up, the process no longer has the right to change its
  // groups.
  return setgroups(0, nullptr) == 0 && setresgid(kOtherGroup, kOtherGroup, kOtherGroup) == 0 &&
         setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
}

double monotonic_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int wait_for(pid_t pid, rusage *usage = nullptr) {
  int status = 0;
  // A signal handled by the caller can interrupt the wait, so EINTR retries instead of leaving the
  // child unreaped.
  while (wait4(pid, &status, 0, usage) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

bool can_act_as_other_user() { return geteuid() == 0; }

int as_other_user(const std::function<int()> &body) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  // _exit keeps the child from running the parent's exit handlers or flushing its copied stdio
  // buffers a second time.
  if (pid == 0) _exit(become_other_user() ? body() : 125);
  return wait_for(pid);
}

tool_result run_clockdrift_as_other_user(const sim_env &sim, const std::vector<std::string> &args,
                                         int timeout_seconds) {
  const std::vector<std::string> as_other = {"--reuid=" + std::to_string(kOtherUser),
                                             "--regid=" + std::to_string(kOtherGroup),
                                             "--clear-groups", "--bounding-set=-sys_time", "--"};
  std::vector<std::string> reach = as_other;
  // With sh -c the words after the script become $0 and $1, here the program and the simulator
  // library. The test runs under the same setpriv options as the real run, so it sees the same
  // access rights.
  reach.insert(reach.end(), {"/bin/sh", "-c", "test -x \"$0\" && test -r \"$1\"", clockdrift_path(),
                             DEVSIM_LIB});
  if (run_tool("/usr/bin/setpriv", reach).status != 0) {
    tool_result skipped;
    skipped.status = 125;
    skipped.err = "the build tree is closed to other users";
    return skipped;
  }
  std::vector<std::string> argv = as_other;
  argv.push_back(clockdrift_path());
  argv.insert(argv.end(), args.begin(), args.end());
  tool_options options;
  options.sim_config = sim.config;
  options.timeout_seconds = timeout_seconds;
  return run_tool("/usr/bin/setpriv", argv, options);
}

std::string save_error(const std::string &path, int reason) {
  return "Error saving state file " + path + ": " + strerror(reason) + "\n";
}

racer::racer(std::function<void()> step, long max_steps, double max_seconds) {
  void *shared =
      mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return;
  steps_ = static_cast<long *>(shared);
  *steps_ = 0;
  pid_ = fork();
  if (pid_ == 0) {
    if (!become_other_user()) _exit(125);
    double end = monotonic_now() + max_seconds;
    // Both bounds are tested before a step, so one long step may overrun max_seconds.
    for (long i = 0; i < max_steps && monotonic_now() < end; ++i) {
      step();
      // Stored after the step returns: a step cut short by the kill is not counted.
      __atomic_store_n(steps_, i + 1, __ATOMIC_RELAXED);
    }
    _exit(0);
  }
}

long racer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Reaping comes before the count is read, so the number is final. Resetting pid_ lets the
    // destructor call stop() again without signalling a reused pid.
    wait_for(pid_);
    pid_ = -1;
  }
  return steps_ ? __atomic_load_n(steps_, __ATOMIC_RELAXED) : 0;
}

racer::~racer() {
  stop();
  if (steps_) munmap(steps_, sizeof(long));
}

shared_folder::shared_folder(mode_t mode) {
  char name[] = "/tmp/clockdrift-trial-XXXXXX";
  if (mkdtemp(name)) {
    path_ = name;
    // mkdtemp creates the folder with mode 0700; chmod then sets the wanted bits unaffected by the
    // umask.
    chmod(name, mode);
  }
}

shared_folder::~shared_folder() {
  if (path_.empty()) return;
  std::string cmd = "rm -rf '" + path_ + "'";
  if (system(cmd.c_str()) != 0) perror(path_.c_str());
}

int sysctl_value(const char *name) {
  std::ifstream in(std::string("/proc/sys/") + name);
  int value = -1;
  if (!(in >> value)) return -1;
  return value;
}

detached_result run_detached(const char *tool, const std::vector<std::string> &args,
                             const std::string &sim_config, const std::vector<int> &closed_fds,
                             int timeout_seconds) {
  detached_result result;
  std::vector<std::string> env_s;
  // Inherited preload and simulator settings are dropped, so sim_config alone decides whether the
  // tool runs simulated.
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "DEVSIM_", 7) != 0) env_s.push_back(*e);
  if (!sim_config.empty()) {
    std::string sanitizer = SANITIZER_RUNTIME;
    env_s.push_back("DEVSIM_CONFIG=" + sim_config);
    // A sanitizer runtime, where the build names one, has to be loaded ahead of the other
    // preloaded libraries.
    env_s.push_back("LD_PRELOAD=" + (sanitizer.empty() ? "" : sanitizer + " ") + DEVSIM_LIB);
  }
  std::vector<std::string> argv_s = {tool};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These arrays point into argv_s and env_s, which must stay unchanged until execve.
  std::vector<char *> argv, envp;
  for (auto &a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto &e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null_fd, fd);
    // If a standard descriptor was already closed, open may have returned 0, 1 or 2, which must
    // then stay open.
    if (null_fd > 2) close(null_fd);
    for (int fd : closed_fds) close(fd);
    // A pending alarm survives execve; a tool it ends reports 142 (128 + 14).
    alarm(static_cast<unsigned>(timeout_seconds));  // the safety net: SIGALRM ends a hung tool
    execve(tool, argv.data(), envp.data());
    _exit(127);
  }
  rusage usage{};
  result.status = wait_for(pid, &usage);
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

scoped_bind_mount::scoped_bind_mount(const std::string &source, const std::string &target)
    : target_(target) {
  mounted_ = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

scoped_bind_mount::~scoped_bind_mount() {
  // A lazy unmount succeeds even while files there are still open.
  if (mounted_) umount2(target_.c_str(), MNT_DETACH);
}

scoped_tmpfs::scoped_tmpfs(const std::string &dir, int size_kib, int inodes) : dir_(dir) {
  mkdir(dir.c_str(), 0755);
  std::string options = "size=" + std::to_string(size_kib) + "k";
  // For 64 KiB and 10 inodes the options read "size=64k,nr_inodes=10".
  if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
  mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

scoped_tmpfs::~scoped_tmpfs() {
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

bool scoped_tmpfs::remount_read_only() {
  return mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void scoped_tmpfs::fill() {
  int fd = open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char block[4096] = {};
  // A short write still counts as progress; the loop ends when a write fails or writes nothing.
  while (write(fd, block, sizeof block) > 0) {
  }
  // The last partial block too.
  while (write(fd, block, 1) > 0) {
  }
  close(fd);
}
