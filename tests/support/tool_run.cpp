#include "tool_run.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

extern char **environ;

#ifndef TOOL_EMULATOR
#define TOOL_EMULATOR ""
#endif
#ifndef SANITIZER_RUNTIME
#define SANITIZER_RUNTIME ""
#endif

const char *clockdrift_path() { return CLOCKDRIFT_BIN; }
const char *fbprogress_path() { return FBPROGRESS_BIN; }

namespace {

std::vector<std::string> split_words(const std::string &text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A checker that runs each native tool (TOOL_WRAPPER in the test's environment,
// e.g. "valgrind --error-exitcode=99 -q"), so that whole end-to-end tests can
// be repeated under it.
std::vector<std::string> tool_wrapper() {
  const char *wrapper = getenv("TOOL_WRAPPER");
  return split_words(wrapper ? wrapper : "");
}

// The command line: the emulator prefix (if any), the preload for the tool
// alone (qemu-arm's -E, so that the emulator itself is not preloaded), the tool.
std::vector<std::string> build_argv(const char *tool, const std::vector<std::string> &args,
                                    const tool_options &options) {
  std::vector<std::string> argv = split_words(TOOL_EMULATOR);
  bool emulated = !argv.empty();
  if (!emulated) argv = tool_wrapper();
  if (emulated) {
    if (!options.sim_config.empty()) {
      argv.push_back("-E");
      argv.push_back(std::string("LD_PRELOAD=") + DEVSIM_LIB);
    }
    if (!options.argv0.empty()) {
      argv.push_back("-0");
      argv.push_back(options.argv0);
    }
    argv.push_back(tool);
  } else if (argv.empty()) {
    argv.push_back(options.argv0.empty() ? tool : options.argv0);
  } else {
    argv.push_back(tool);  // under a wrapper the tool's own name is argv[0]
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> build_env(const tool_options &options) {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    if (strncmp(*e, "LD_PRELOAD=", 11) == 0 || strncmp(*e, "DEVSIM_", 7) == 0) continue;
    env.push_back(*e);
  }
  bool emulated = !split_words(TOOL_EMULATOR).empty();
  if (!options.sim_config.empty()) {
    env.push_back("DEVSIM_CONFIG=" + options.sim_config);
    // A sanitized tool needs its sanitizer runtime first in the initial library list.
    std::string sanitizer = SANITIZER_RUNTIME;
    if (!emulated)
      env.push_back("LD_PRELOAD=" + (sanitizer.empty() ? "" : sanitizer + " ") + DEVSIM_LIB);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

std::vector<char *> as_pointers(std::vector<std::string> &strings) {
  std::vector<char *> ptrs;
  for (auto &s : strings) ptrs.push_back(s.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

double monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Reads both pipes until the child closes them or the safety timeout passes.
bool drain(int out_fd, int err_fd, tool_result *result, int timeout_seconds) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string *sinks[2] = {&result->out, &result->err};
  int open_count = 2;
  double deadline = monotonic_seconds() + timeout_seconds;
  bool finished = true;
  while (open_count > 0) {
    int left_ms = static_cast<int>((deadline - monotonic_seconds()) * 1000);
    if (left_ms <= 0) {
      finished = false;
      break;
    }
    int n = poll(fds, 2, left_ms);
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto &p : fds)
    if (p.fd >= 0) close(p.fd);
  return finished;
}

// Every program a test starts runs without the right to set a clock: should
// the simulator's preload ever be lost, a set fails instead of reaching the
// host's clock. Dropping CAP_SYS_TIME from this process's bounding set takes
// it from every program started after (a test that runs unprivileged has no
// such right to drop, and the call fails harmlessly).
void drop_clock_right_for_children() {
  static bool dropped = false;
  if (!dropped) {
    prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0);
    dropped = true;
  }
}

}  // namespace

tool_result run_tool(const char *tool, const std::vector<std::string> &args,
                     const tool_options &options) {
  tool_result result;
  drop_clock_right_for_children();
  std::vector<std::string> argv_s = build_argv(tool, args, options);
  std::vector<std::string> env_s = build_env(options);
  std::vector<char *> argv = as_pointers(argv_s);
  std::vector<char *> envp = as_pointers(env_s);

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.close_stdin) {
    posix_spawn_file_actions_addclose(&actions, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.close_stdout) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  }
  if (options.close_stderr) {
    posix_spawn_file_actions_addclose(&actions, 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  // The real program is the emulator when there is one, else the tool.
  const char *program =
      split_words(TOOL_EMULATOR).empty() && tool_wrapper().empty() ? tool : argv[0];
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = std::string("spawn failed: ") + strerror(rc);
    return result;
  }
  if (!drain(out_pipe[0], err_pipe[0], &result, options.timeout_seconds)) {
    kill(pid, SIGKILL);
    result.err += "\n[test harness: tool killed after timeout]\n";
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    result.status = 128 + WTERMSIG(wstatus);
  return result;
}

std::string make_test_dir(const char *name) {
  // TEST_SCRATCH_PREFIX keeps a second run of the same tests (under valgrind,
  // at the same time as the plain run) out of the plain run's folders.
  const char *prefix = getenv("TEST_SCRATCH_PREFIX");
  std::string dir = std::string(TEST_SCRATCH_DIR) + "/" + (prefix ? prefix : "") + name;
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  if (system(cmd.c_str()) != 0) perror("make_test_dir");
  return dir;
}

std::string read_file(const std::string &path) {
  std::string text;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return text;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  fclose(f);
  return text;
}

void write_file(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

std::vector<std::string> folder_entries(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}
