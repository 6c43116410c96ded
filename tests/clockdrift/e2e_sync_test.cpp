// -sync end to end: the master's time copied into the drifter half a second
// after the master's tick, the measured offset and the saved state.
//
// The timeline of kTwoClocks: the virtual clock starts at .25; the master (the
// wall clock) ticks to 1700000001 at 01.0; the drifter is set to it at 01.5;
// the measurement sees the master tick at 02.0 and the drifter at 02.5, so the
// offset is 0.5 and the sync time, taken at 02.5, is 1700000002.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim_env.h"

namespace {

TEST(Sync, WithoutStateFileSavesDefaultDriftSyncTimeAndOffset) {
  sim_env env = make_sim(kTwoClocks);
  tool_result r =
      env.run({"-r", env.path("missing"), "-w", env.path("out"), "-sync", env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(env.path("out")), "26.500000 1700000002 0.500000\n");
  auto sets = env.sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].device, env.drifter);
  EXPECT_EQ(sets[0].value, 1700000001);
  EXPECT_EQ(sets[0].wall, "1700000001.500000");
}

TEST(Sync, TheSetLastsIntoLaterRuns) {
  sim_env env = make_sim(kTwoClocks);
  env.run({"-r", env.path("missing"), "-sync", env.drifter, env.master});
  tool_result r = env.run({"-diff", env.drifter, env.master});
  EXPECT_EQ(r.out, "-0.500000\n");
  // A day later by the virtual clock the drifter still runs half a second behind.
  rewrite_config(
      env, "clock virtual start=1700086400.25 step=0.00001\nrtc $D time=1600000000\nrtc $M\n");
  r = env.run({"-print", "-diff", env.drifter, env.master});
  EXPECT_EQ(r.out, "Wed Nov 15 22:13:20 2023\nWed Nov 15 22:13:21 2023\n-0.500000\n");
}

TEST(Sync, WithoutWritePathSetsAndMeasuresButWritesNoFile) {
  sim_env env = make_sim(kTwoClocks);
  tool_options in_work;
  in_work.cwd = env.path("work");
  ASSERT_EQ(mkdir(in_work.cwd.c_str(), 0755), 0);
  tool_result r = env.run({"-r", env.path("missing"), "-sync", env.drifter, env.master}, in_work);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(env.sets().size(), 1u);
  EXPECT_EQ(env.opens(env.master), 2);
  EXPECT_EQ(env.opens(env.drifter), 2);  // set, then measured
  EXPECT_EQ(read_file(env.path("missing")), "");
  // Nor anywhere else: the working folder is still empty (rmdir says so).
  EXPECT_EQ(rmdir(in_work.cwd.c_str()), 0) << "a file was written into the working folder";
}

TEST(Sync, KeepsTheLoadedDriftOnly) {
  sim_env env = make_sim(kTwoClocks);
  write_file(env.path("state"), "-3.125000 1234 9.750000\n");
  env.run({"-r", env.path("state"), "-w", env.path("out"), "-sync", env.drifter, env.master});
  EXPECT_EQ(read_file(env.path("out")), "-3.125000 1700000002 0.500000\n");
}

TEST(Sync, FileWithOnlyADriftGivesThatDrift) {
  sim_env env = make_sim(kTwoClocks);
  write_file(env.path("state"), "12.5\n");
  env.run({"-r", env.path("state"), "-w", env.path("out"), "-sync", env.drifter, env.master});
  EXPECT_EQ(read_file(env.path("out")), "12.500000 1700000002 0.500000\n");
}

TEST(Sync, TwoSyncsOnOneFileEachSaveTheirOwnTimeAndOffset) {
  sim_env env = make_sim(kTwoClocks);
  write_file(env.path("state"), "3.250000 5 0.100000\n");
  tool_result r = env.run({"-r", env.path("state"), "-w", env.path("state"), "-sync", "-sync",
                           env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(env.path("state")), "3.250000 1700000004 0.500000\n");
  auto sets = env.sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].value, 1700000001);
  EXPECT_EQ(sets[1].value, 1700000003);
  EXPECT_EQ(sets[1].wall, "1700000003.500000");
}

// A save that fails says where and why; the run goes on with the next
// command and ends with 1. The -diff sees the drifter tick at 03.5 and the
// master at 04.0.
TEST(Sync, FailedSaveIsReportedAndTheRunGoesOnWithTheNextCommand) {
  sim_env env = make_sim(kTwoClocks);
  tool_result r = env.run({"-r", env.path("missing"), "-w", env.path("no-folder/state"), "-sync",
                           "-diff", env.drifter, env.master});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "-0.500000\n");
  EXPECT_EQ(r.err, "Error saving state file " + env.path("no-folder/state") +
                       ": No such file or directory\n");
  EXPECT_EQ(env.sets().size(), 1u);
}

// The drifter cannot be opened for writing: reported, no pause, and the
// measurement and the save go on with the clocks as they are.
TEST(Sync, DrifterThatCannotBeWrittenIsMeasuredAndSavedAnyway) {
  sim_env env = make_sim(
      "clock virtual start=1700000000.25 step=0.00001\nrtc $D phase=0.25 fail=open-rw\nrtc $M\n");
  tool_result r =
      env.run({"-r", env.path("missing"), "-w", env.path("out"), "-sync", env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Error writing to RTC device " + env.drifter + "\n");
  EXPECT_EQ(read_file(env.path("out")), "26.500000 1700000002 -0.250000\n");
  EXPECT_TRUE(env.sets().empty());
  EXPECT_EQ(env.last_calls().find("select"), std::string::npos) << env.last_calls();
}

TEST(Sync, DrifterThatRejectsTheSetIsMeasuredAndSavedAnyway) {
  sim_env env = make_sim(
      "clock virtual start=1700000000.25 step=0.00001\nrtc $D phase=0.25 fail=set\nrtc $M\n");
  tool_result r =
      env.run({"-r", env.path("missing"), "-w", env.path("out"), "-sync", env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(env.path("out")), "26.500000 1700000002 -0.250000\n");
  EXPECT_NE(env.log().find("set-rejected " + env.drifter), std::string::npos);
}

// The measurement after the set fails: the drifter stays set, nothing is saved.
TEST(Sync, FailedMeasurementSavesNothing) {
  sim_env env =
      make_sim("clock virtual start=1700000000.25 step=0.00001\nrtc $D fail=read\nrtc $M\n");
  write_file(env.path("state"), "1.000000 5 0.000000\n");
  tool_result r =
      env.run({"-r", env.path("state"), "-w", env.path("state"), "-sync", env.drifter, env.master});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error -1 reading " + env.drifter + "\n");
  EXPECT_EQ(env.sets().size(), 1u);
  EXPECT_EQ(read_file(env.path("state")), "1.000000 5 0.000000\n");
}

}  // namespace
