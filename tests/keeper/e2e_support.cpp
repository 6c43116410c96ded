#include "e2e_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

const char kDevice[] =
    "clock virtual start=1700000000 step=0.001\n"
    "rtc $D rate=2.5 time=1700000000 phase=0.3\n"
    "rtc $M\n";

void boot(const keeper_device &d) { devsimctl(d.env, {"boot", "0"}); }
void unplug_master(const keeper_device &d) { devsimctl(d.env, {"unplug", d.env.master}); }
void plug_master(const keeper_device &d) { devsimctl(d.env, {"plug", d.env.master}); }

void advance(const keeper_device &d, double seconds) {
  char text[64];
  snprintf(text, sizeof text, "%.6f", seconds);
  devsimctl(d.env, {"advance", text});
}

// Positive when the system clock is ahead; both readings come from one call.
double system_error(const keeper_device &d) {
  sim_clocks c = clocks_now(d.env);
  return c.system - c.true_time;
}

keeper_state read_keeper_state(const keeper_device &d) {
  keeper_state s;
  state_refusals refused;
  std::string text = read_file(d.state_keeper());
  EXPECT_EQ(parse_keeper_state(text.c_str(), &s, &refused), parse_ok) << text;
  EXPECT_EQ(refused.count, 0) << text;
  return s;
}

// A failed ASSERT returns from this helper only, so the caller's test goes on; 0 hours leaves just
// the boot.
void measure_for_hours(const keeper_device &d, int hours) {
  boot(d);
  tool_result r = d.keeper("boot");
  ASSERT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < hours; ++i) {
    advance(d, 3600);
    r = d.keeper("periodic");
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

lock_holder::lock_holder(const std::string &path, bool shared, int as_uid, int as_gid) {
  int said[2];
  EXPECT_EQ(pipe2(said, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, said[1], 1);
  std::vector<std::string> args;
  if (as_uid >= 0)
    args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(as_uid),
            "--regid=" + std::to_string(as_gid), "--clear-groups", "--"};
  args.insert(args.end(), {"/usr/bin/flock", "--no-fork", shared ? "--shared" : "--exclusive", path,
                           "/bin/sh", "-c", "echo held; exec sleep 600"});
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  close(said[1]);
  char text[8] = {};
  EXPECT_EQ(read(said[0], text, 5), 5);
  EXPECT_STREQ(text, "held\n");
  close(said[0]);
}

lock_holder::~lock_holder() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}
