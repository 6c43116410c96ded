// The state file end to end: what a load that gives nothing leaves, values
// that do not load, and how a save replaces the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim_env.h"

namespace {

// A read file that gives no value: -sync saves the run's initial drift 26.5.
TEST(StateFile, SyncAfterALoadThatReadNothingSavesTheInitialDrift) {
  sim_env env = make_sim(kTwoClocks);
  write_file(env.path("state"), "no numbers here\n");
  env.run({"-sync", "-r", env.path("state"), "-w", env.path("out"), env.drifter, env.master});
  EXPECT_EQ(read_file(env.path("out")), "26.500000 1700000002 0.500000\n");
}

// Values that are not finite numbers do not load.
TEST(StateFile, NonFiniteValuesDoNotLoad) {
  for (const char *content : {"nan 1700000000 0.1\n", "inf 1700000000\n", "1.0 1700000000 nan\n"}) {
    sim_env env = make_sim(kTwoClocks);
    write_file(env.path("state"), content);
    tool_result r = env.run({"-update", "-adjust", "-r", env.path("state"), "-w", env.path("out"),
                             env.drifter, env.master});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << content;
    EXPECT_EQ(env.opens(env.master) + env.opens(env.drifter), 0) << content;
    EXPECT_EQ(read_file(env.path("out")), "");
    // -sync keeps the drift it holds: the initial one.
    env.run({"-sync", "-r", env.path("state"), "-w", env.path("out"), env.drifter, env.master});
    EXPECT_EQ(read_file(env.path("out")).substr(0, 10), "26.500000 ") << content;
  }
}

// The save replaces the file whole: through a symbolic link, with the old
// permission bits, leaving no temporary file.
TEST(StateFile, SaveReplacesTheFileAtomically) {
  sim_env env = make_sim(kTwoClocks);
  ASSERT_EQ(mkdir(env.path("etc").c_str(), 0755), 0);
  std::string real = env.path("etc/rtcsync");
  write_file(real, "1.000000 1 0.000000\n");
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(real.c_str(), &before), 0);
  ASSERT_EQ(symlink("etc/rtcsync", env.path("link").c_str()), 0);
  tool_result r =
      env.run({"-sync", "-r", env.path("link"), "-w", env.path("link"), env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(real), "1.000000 1700000002 0.500000\n");
  struct stat st;
  ASSERT_EQ(lstat(env.path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A new file took the old one's name: a rewrite in place keeps the inode.
  EXPECT_NE(st.st_ino, before.st_ino) << "the file was rewritten in place, not replaced";
  EXPECT_EQ(folder_entries(env.path("etc")), std::vector<std::string>{"rtcsync"});
}

}  // namespace
