// The state folder, the lock and the state files end to end: what another
// user could put in the keeper's way, one run at a time, damaged state and
// the shell keeper's state taken over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "e2e_support.h"

extern char **environ;

namespace {

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(StateFolder, ANewFolderAndItsFilesAreRootsAlone) {
  keeper_device d = make_keeper_device(kDevice);
  boot(d);
  tool_result r = d.keeper("boot");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(mode_of(d.state_dir), 0700u);
  EXPECT_EQ(mode_of(d.state_keeper()) & 077, 0u);
  EXPECT_EQ(mode_of(d.state) & 077, 0u);
}

struct attack_case {
  const char *name;
  std::function<void(const keeper_device &)> prepare;
  const char *message;  // after the path
};

TEST(StateFolder, WhatOthersCouldPutInTheWayIsRefused) {
  const attack_case cases[] = {
      {"a folder others may write",
       [](const keeper_device &d) {
         mkdir(d.env.path("var").c_str(), 0755);
         mkdir(d.env.path("var/lib").c_str(), 0755);
         mkdir(d.state_dir.c_str(), 0700);
         chmod(d.state_dir.c_str(), 0777);
       },
       " may be written by other users; refusing to use it"},
      {"a folder that is a link",
       [](const keeper_device &d) {
         mkdir(d.env.path("var").c_str(), 0755);
         mkdir(d.env.path("var/lib").c_str(), 0755);
         mkdir(d.env.path("elsewhere").c_str(), 0700);
         symlink(d.env.path("elsewhere").c_str(), d.state_dir.c_str());
       },
       " is not a folder of this user's own; refusing to use it"},
      {"a state file that is a link",
       [](const keeper_device &d) {
         mkdir(d.env.path("var").c_str(), 0755);
         mkdir(d.env.path("var/lib").c_str(), 0755);
         mkdir(d.state_dir.c_str(), 0700);
         write_file(d.env.path("target"), "");
         symlink(d.env.path("target").c_str(), d.state.c_str());
       },
       " is not a plain file; refusing to use it"},
      {"a keeper state that is a link",
       [](const keeper_device &d) {
         mkdir(d.env.path("var").c_str(), 0755);
         mkdir(d.env.path("var/lib").c_str(), 0755);
         mkdir(d.state_dir.c_str(), 0700);
         write_file(d.env.path("target"), "");
         symlink(d.env.path("target").c_str(), d.state_keeper().c_str());
       },
       " is not a plain file; refusing to use it"},
      {"a state file that is a FIFO",
       [](const keeper_device &d) {
         mkdir(d.env.path("var").c_str(), 0755);
         mkdir(d.env.path("var/lib").c_str(), 0755);
         mkdir(d.state_dir.c_str(), 0700);
         mkfifo(d.state.c_str(), 0600);
       },
       " is not a plain file; refusing to use it"},
  };
  for (const attack_case &c : cases) {
    SCOPED_TRACE(c.name);
    keeper_device d = make_keeper_device(kDevice);
    c.prepare(d);
    std::vector<std::string> before = folder_entries(d.state_dir);
    boot(d);
    tool_result r = d.keeper("boot");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    // Nothing was written, no clock set.
    EXPECT_EQ(folder_entries(d.state_dir), before);
    EXPECT_EQ(read_file(d.env.path("target")), "");
    EXPECT_TRUE(d.env.sets().empty());
    EXPECT_LT(clocks_now(d.env).system, 1000.0);
  }
}

TEST(RunLock, ASecondRunWaitsThenGivesUp) {
  keeper_device d = make_keeper_device(kDevice);
  std::string lock = d.run_dir + "/clockdrift-keeper.flock";
  {
    lock_holder holder(lock);
    double before = clocks_now(d.env).true_time;
    tool_result r = d.keeper("periodic");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "clockdrift-keeper: another run holds " + lock + "; giving up\n");
    // It waited (in virtual time) before giving up, and read no clock.
    EXPECT_GE(clocks_now(d.env).true_time - before, 10.0);
    EXPECT_EQ(d.env.opens(d.env.drifter), 0);
  }
  // The holder is gone: the kernel released its lock, nothing is stale.
  tool_result r = d.keeper("periodic");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_keeper_state(d).history.count, 1);
}

TEST(RunLock, WithoutARunFolderTheLockLivesInTheStateFolder) {
  keeper_device d = make_keeper_device(kDevice);
  rmdir(d.run_dir.c_str());
  tool_result r = d.keeper("periodic");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(read_file(d.conf), d.run_dir));
  struct stat st;
  EXPECT_EQ(stat((d.state_dir + "/.clockdrift-keeper.flock").c_str(), &st), 0);
}

TEST(StateFiles, ADamagedKeeperStateStartsAfreshAndIsReplaced) {
  keeper_device d = make_keeper_device(kDevice);
  measure_for_hours(d, 7);
  write_file(d.state_keeper(), "clockdrift-keeper state 1\ndrifter kn");
  advance(d, 86400);
  unplug_master(d);
  boot(d);
  tool_result r = d.keeper("boot");
  EXPECT_TRUE(has(
      r.err, d.state_keeper() + " does not hold a whole state; starting without a drift estimate"))
      << r.err;
  EXPECT_TRUE(has(r.err, "no vouched sync")) << r.err;
  // The drifter as it is: a day and seven hours of 2.5 s a day, and its 0.3 s.
  EXPECT_NEAR(system_error(d), 0.3 + 2.5 * (1 + 7.0 / 24), 0.05);
  keeper_state s = read_keeper_state(d);
  EXPECT_EQ(s.history.count, 0);
}

TEST(StateFiles, ANewerVersionIsLeftAlone) {
  keeper_device d = make_keeper_device(kDevice);
  measure_for_hours(d, 1);
  const std::string newer = "clockdrift-keeper state 3\nsomething new\n";
  write_file(d.state_keeper(), newer);
  tool_result r = d.keeper("periodic");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "was written by a newer clockdrift-keeper; it is left alone")) << r.err;
  EXPECT_EQ(read_file(d.state_keeper()), newer);
}

TEST(StateFiles, APowerLossBetweenTheMarkAndTheWriteLeavesNothingToReckonBy) {
  // The state says the drifter is being written (as between the mark and the
  // read back): a boot without the master takes it as it is.
  keeper_device d = make_keeper_device(kDevice);
  measure_for_hours(d, 7);
  std::string text = read_file(d.state_keeper());
  text.replace(text.find("drifter known"), 13, "drifter unknown");
  write_file(d.state_keeper(), text);
  advance(d, 86400);
  unplug_master(d);
  boot(d);
  tool_result r = d.keeper("boot");
  EXPECT_TRUE(has(r.err, "no vouched sync")) << r.err;
  EXPECT_GT(system_error(d), 2.5);
}

TEST(Upgrade, TheShellKeepersDriftIsKept) {
  keeper_device d = make_keeper_device(kDevice);
  // What the shell keeper left after a day with the master: a vouched sync at
  // 1700000000 (0.3 s offset left) and a drift measured over it.
  mkdir(d.env.path("var").c_str(), 0755);
  mkdir(d.env.path("var/lib").c_str(), 0755);
  mkdir(d.state_dir.c_str(), 0700);
  write_file(d.state, "2.499928 1700000000 -0.300000\n");
  write_file(d.state + ".lifecycle", "1700000000 2.499928 86400 86400 2.500000\n");
  advance(d, 86400 + 2 * 86400);
  unplug_master(d);
  boot(d);
  tool_result r = d.keeper("boot");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.err, "took over the shell keeper's " + d.state + ".lifecycle: 2 measurements"))
      << r.err;
  EXPECT_TRUE(has(r.err, "taken off for a drift of 2.5")) << r.err;
  EXPECT_LT(std::fabs(system_error(d)), 0.05);
  // Converted once: the keeper's own file holds it now.
  EXPECT_FALSE(std::ifstream(d.state + ".lifecycle").good());
  EXPECT_EQ(read_keeper_state(d).history.count, 2);
}

TEST(Upgrade, StatusShowsTheConvertedStateWithoutWritingIt) {
  keeper_device d = make_keeper_device(kDevice);
  mkdir(d.env.path("var").c_str(), 0755);
  mkdir(d.env.path("var/lib").c_str(), 0755);
  mkdir(d.state_dir.c_str(), 0700);
  write_file(d.state, "2.499928 1700000000 -0.300000\n");
  write_file(d.state + ".lifecycle", "1700000000 2.499928 86400 86400 2.500000\n");
  tool_result r = d.keeper("status");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "drift: 2.5")) << r.out;
  EXPECT_TRUE(std::ifstream(d.state + ".lifecycle").good());
  EXPECT_FALSE(std::ifstream(d.state_keeper()).good());
}

}  // namespace
