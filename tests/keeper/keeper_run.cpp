#include "keeper_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <sstream>

extern char **environ;

#ifndef SANITIZER_RUNTIME
#define SANITIZER_RUNTIME ""
#endif

namespace {

std::vector<std::string> split_words(const std::string &text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The pointers lead into the strings themselves, so the vector passed in must outlive the result
// and stay unchanged. The closing null ends the list for posix_spawn.
std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> out;
  for (auto &s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Monotonic, so that a step of the wall clock can't stretch or cut a timeout.
double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs argv with env, capturing both outputs; killed after the timeout.
// `while_running`, when given, is called with the process's id once it has
// started, before its outputs are read.
tool_result spawn(std::vector<std::string> argv, std::vector<std::string> env, int timeout,
                  const std::function<void(int)> &while_running = nullptr) {
  tool_result result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  // Everything the child needs is made before it starts: posix_spawn, no
  // work between fork and exec (an emulated test process may not survive it).
  auto a = pointers(argv);
  auto e = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  int started = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    result.err = std::string("cannot start ") + a[0] + ": " + strerror(started);
    return result;
  }
  close(out[1]);
  close(err[1]);
  if (while_running) {
    while_running(pid);
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *into[2] = {&result.out, &result.err};
  double deadline = now_seconds() + timeout;
  int open_count = 2;
  while (open_count > 0) {
    int left = static_cast<int>((deadline - now_seconds()) * 1000);
    if (left <= 0 || poll(fds, 2, left) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        into[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto &f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

const char *keeper_path() { return KEEPER_BIN; }

tool_result run_keeper(const sim_env &env, const std::vector<std::string> &args,
                       const std::vector<std::string> &extra_env, int timeout_seconds) {
  return run_keeper_while(env, args, extra_env, nullptr, timeout_seconds);
}

tool_result run_keeper_while(const sim_env &env, const std::vector<std::string> &args,
                             const std::vector<std::string> &extra_env,
                             const std::function<void(int)> &while_running, int timeout_seconds) {
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--bounding-set=-sys_time", "--"};
  std::vector<std::string> emulator = split_words(TOOL_EMULATOR);
  std::vector<std::string> environment;
  for (char **e = environ; *e; ++e) {
    if (strncmp(*e, "LD_PRELOAD=", 11) == 0 || strncmp(*e, "DEVSIM_", 7) == 0) continue;
    environment.push_back(*e);
  }
  environment.push_back("DEVSIM_CONFIG=" + env.config);
  environment.push_back("TZ=UTC");
  if (emulator.empty()) {
    // A sanitized keeper needs its sanitizer runtime first among the
    // preloaded libraries.
    std::string sanitizer = SANITIZER_RUNTIME;
    environment.push_back("LD_PRELOAD=" + (sanitizer.empty() ? "" : sanitizer + " ") + DEVSIM_LIB);
  } else {
    // The preload for the keeper alone, not for the emulator.
    argv.insert(argv.end(), emulator.begin(), emulator.end());
    argv.insert(argv.end(), {"-E", std::string("LD_PRELOAD=") + DEVSIM_LIB});
  }
  argv.push_back(KEEPER_BIN);
  argv.insert(argv.end(), args.begin(), args.end());
  environment.insert(environment.end(), extra_env.begin(), extra_env.end());
  return spawn(argv, environment, timeout_seconds, while_running);
}

std::string devsimctl(const sim_env &env, const std::vector<std::string> &args) {
  tool_options options;
  options.sim_config = env.config;
  tool_result r = run_tool(DEVSIMCTL_BIN, args, options);
  return r.out;
}

sim_clocks clocks_now(const sim_env &env) {
  sim_clocks c;
  std::string out = devsimctl(env, {"now"});
  sscanf(out.c_str(), "true=%lf system=%lf", &c.true_time, &c.system);
  return c;
}

tool_result keeper_device::keeper(const std::string &action) const {
  return run_keeper(env, {"-c", conf, action});
}

keeper_device make_keeper_device(const std::string &lines) {
  keeper_device d;
  d.env = make_sim(lines);
  d.state_dir = d.env.path("var/lib/clockdrift");
  d.state = d.state_dir + "/rtcsync";
  d.run_dir = d.env.path("run");
  mkdir(d.run_dir.c_str(), 0755);
  // The nodes are there (the simulator answers their opens); a test removes
  // the master's to unplug it.
  write_file(d.env.drifter, "");
  write_file(d.env.master, "");
  d.conf = d.env.path("keeper.conf");
  write_file(d.conf, "DRIFTER=" + d.env.drifter + "\nMASTER=" + d.env.master +
                         "\nSTATE=" + d.state + "\nRUN_DIR=" + d.run_dir + "\n");
  return d;
}
