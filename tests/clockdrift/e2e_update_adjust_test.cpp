// -update and -adjust end to end, with the worked examples reproduced exactly
// in virtual time: the printed lines, the state file and the time written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim_env.h"

namespace {

// Worked example 1: the drifter (the wall clock) ticks to 1700432000 at wall
// 1700432000.0; the master, 0.127766 s ahead, ticks 0.872234 s later. The
// current offset is therefore -0.127766. One-microsecond steps keep both
// ticks on the poll grid.
const char *kExample1Clocks =
    "clock virtual start=1700431999.5 step=0.000001\n"
    "rtc $D\n"
    "rtc $M phase=0.127766\n";

TEST(Update, WorkedExample1) {
  sim_env env = make_sim(kExample1Clocks);
  write_file(env.path("state"), "26.500000 1700000000 0.481234\n");
  tool_result r = env.run(
      {"-r", env.path("state"), "-w", env.path("state"), "-update", env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "current time = 1700432000, time since sync = 432000, diff = 0.353468, drift = 0.070694\n"
      "Est drift is 0.070694 seconds per day\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(env.path("state")), "0.070694 1700000000 0.481234\n");
  EXPECT_TRUE(env.sets().empty());
}

// Worked example 2: the master ticks to 1700864000; the drifter is set to
// 1700863999 half a second later, and that time is printed.
TEST(Adjust, WorkedExample2) {
  sim_env env = make_sim(
      "clock virtual start=1700863999.5 step=0.00001\n"
      "rtc $D time=1700863000\n"
      "rtc $M\n");
  write_file(env.path("state"), "0.070694 1700000000 0.481234\n");
  tool_result r =
      env.run({"-r", env.path("state"), "-w", env.path("out"), "-adjust", env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Fri Nov 24 22:13:19 2023\n");
  EXPECT_EQ(r.err, "");
  auto sets = env.sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].device, env.drifter);
  EXPECT_EQ(sets[0].value, 1700863999);
  EXPECT_EQ(sets[0].wall, "1700864000.500000");
  EXPECT_EQ(read_file(env.path("out")), "0.070694 1700000000 0.481234\n");
}

struct adjust_case {
  const char *name;
  const char *drift;
  long long since_sync;  // the master's reading minus the sync time
  long long written;     // the time written into the drifter; 0: none
  const char *printed;
};

void PrintTo(const adjust_case &c, std::ostream *os) { *os << c.name; }

class AdjustCases : public testing::TestWithParam<adjust_case> {};

TEST_P(AdjustCases, WritesTheDriftCorrectedTime) {
  const adjust_case &c = GetParam();
  const long long sync = 1700000000;
  // The master ticks to sync + since_sync half a second after the start.
  sim_env env = make_sim("clock virtual start=" + std::to_string(sync + c.since_sync - 1) +
                         ".5 step=0.00001\nrtc $D time=1000000000\nrtc $M\n");
  write_file(env.path("state"), std::string(c.drift) + " 1700000000 0.250000\n");
  tool_result r =
      env.run({"-adjust", "-r", env.path("state"), "-w", env.path("out"), env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.printed);
  EXPECT_EQ(r.err, "");
  auto sets = env.sets();
  if (c.written) {
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].value, c.written);
    EXPECT_EQ(read_file(env.path("out")), std::string(c.drift) + " 1700000000 0.250000\n");
  } else {
    // The dead band: no clock opened, nothing printed or saved.
    EXPECT_TRUE(sets.empty());
    EXPECT_EQ(env.opens(env.master) + env.opens(env.drifter), 0);
    EXPECT_EQ(read_file(env.path("out")), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    E2E, AdjustCases,
    testing::Values(adjust_case{"example3_losing_clock", "-30.000000", 86400, 1700086430,
                                "Wed Nov 15 22:13:50 2023\n"},
                    adjust_case{"example4_before_sync", "0.070694", -1000, 1699999001,
                                "Tue Nov 14 21:56:41 2023\n"},
                    adjust_case{"example5_rate_zero", "-86400.000000", 86400, 0, ""},
                    adjust_case{"inside_dead_band", "-86399.995000", 86400, 0, ""},
                    adjust_case{"zero_drift_copies_the_master", "0.000000", 5000, 1700005000,
                                "Tue Nov 14 23:36:40 2023\n"},
                    adjust_case{"gain_sets_a_second_earlier", "0.070000", 100, 1700000099,
                                "Tue Nov 14 22:14:59 2023\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Drifter 0.25 s ahead of the master; the drifter ticks to 1700000101 at
// wall 1700000100.75.
const char *kQuarterAhead =
    "clock virtual start=1700000100 step=0.00001\n"
    "rtc $D phase=0.25\n"
    "rtc $M\n";

// -update on the quarter-ahead pair: the two lines printed, and the file
// named by `checked` afterwards.
struct update_case {
  const char *name;
  const char *state;  // the file read with -r
  const char *write;  // the -w file name; null: no -w
  const char *printed;
  const char *checked;                       // the file looked at after the run
  const char *contents;                      // what it holds then ("": no such file)
  const char *failed_save_reason = nullptr;  // the save fails with this message reason
};

void PrintTo(const update_case &c, std::ostream *os) { *os << c.name; }

class UpdateCases : public testing::TestWithParam<update_case> {};

TEST_P(UpdateCases, PrintsTheDriftAndSavesIt) {
  const update_case &c = GetParam();
  sim_env env = make_sim(kQuarterAhead);
  write_file(env.path("state"), c.state);
  std::vector<std::string> args = {"-r", env.path("state")};
  if (c.write) {
    args.insert(args.end(), {"-w", env.path(c.write)});
  }
  args.insert(args.end(), {"-update", env.drifter, env.master});
  tool_result r = env.run(args);
  EXPECT_EQ(r.out, c.printed);
  if (c.failed_save_reason) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error saving state file " + env.path(c.write) + ": " + c.failed_save_reason + "\n");
  } else {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(read_file(env.path(c.checked)), c.contents);
}

const char *kDrift213 =
    "current time = 1700000101, time since sync = 101, diff = 0.250000, drift = 213.861386\n"
    "Est drift is 213.861386 seconds per day\n";

INSTANTIATE_TEST_SUITE_P(
    E2E, UpdateCases,
    testing::Values(
        // A file of two values has no sync offset: 0 is saved.
        update_case{"two_value_file_has_no_sync_offset", "1.5 1700000000\n", "out", kDrift213,
                    "out", "213.861386 1700000000 0.000000\n"},
        // No time since sync keeps the previous drift.
        update_case{
            "no_time_since_sync_keeps_the_previous_drift", "4.5 1700000101 0.1\n", "state",
            "current time = 1700000101, time since sync = 0, diff = 0.350000, drift = 4.500000\n"
            "Est drift is 4.500000 seconds per day\n",
            "state", "4.500000 1700000101 0.100000\n"},
        // A reading before the sync time keeps the previous drift too.
        update_case{
            "reading_before_the_sync_time_keeps_the_previous_drift", "-2.0 1700000200 0.0\n",
            nullptr,
            "current time = 1700000101, time since sync = -99, diff = 0.250000, drift = -2.000000\n"
            "Est drift is -2.000000 seconds per day\n",
            "state", "-2.0 1700000200 0.0\n"},
        // A save that fails (its folder does not exist) says so and ends the
        // run with 1, and the drift line is printed all the same.
        update_case{"failed_save_still_prints_both_lines", "1.5 1700000000 0.0\n",
                    "no-folder/state", kDrift213, "no-folder/state", "",
                    "No such file or directory"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Update, WithoutWritePathPrintsBothLinesAndWritesNothing) {
  sim_env env = make_sim(kQuarterAhead);
  write_file(env.path("state"), "1.5 1700000000 0.0\n");
  tool_options in_work;
  in_work.cwd = env.path("work");
  ASSERT_EQ(mkdir(in_work.cwd.c_str(), 0755), 0);
  tool_result r = env.run({"-update", "-r", env.path("state"), env.drifter, env.master}, in_work);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "current time = 1700000101, time since sync = 101, diff = 0.250000, drift = 213.861386\n"
      "Est drift is 213.861386 seconds per day\n");
  EXPECT_EQ(read_file(env.path("state")), "1.5 1700000000 0.0\n");
  // Nor anywhere else: the working folder is still empty (rmdir says so).
  EXPECT_EQ(rmdir(in_work.cwd.c_str()), 0) << "a file was written into the working folder";
}

TEST(Update, StateThatDoesNotLoadDoesNothing) {
  for (const char *content : {"", "7.5\n", "junk\n"}) {
    sim_env env = make_sim(kQuarterAhead);
    write_file(env.path("state"), content);
    tool_result r = env.run({"-update", "-adjust", "-r", env.path("state"), "-w", env.path("out"),
                             env.drifter, env.master});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << content;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(env.opens(env.master) + env.opens(env.drifter), 0);
    EXPECT_EQ(read_file(env.path("out")), "");
  }
  sim_env env = make_sim(kQuarterAhead);
  tool_result r =
      env.run({"-update", "-adjust", "-r", env.path("missing"), env.drifter, env.master});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(env.opens(env.master) + env.opens(env.drifter), 0);
}

TEST(Update, FailedMeasurementPrintsAndSavesNothing) {
  sim_env env = make_sim("clock virtual start=1700000100 step=0.00001\nrtc $D\nrtc $M fail=read\n");
  write_file(env.path("state"), "1.5 1700000000 0.0\n");
  tool_result r = env.run(
      {"-update", "-r", env.path("state"), "-w", env.path("state"), env.drifter, env.master});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error -1 reading " + env.master + "\n");
  EXPECT_EQ(read_file(env.path("state")), "1.5 1700000000 0.0\n");
}

// -update then -adjust on one file: -adjust uses the drift -update saved.
// The master reads 1700432002 by then; with drift 0.070694 the quotient is
// 432001.65 (with the old 26.5 it would be 431869.5).
TEST(Adjust, AfterUpdateUsesTheSavedDrift) {
  sim_env env = make_sim(kExample1Clocks);
  write_file(env.path("state"), "26.500000 1700000000 0.481234\n");
  tool_result r = env.run({"-r", env.path("state"), "-w", env.path("state"), "-update", "-adjust",
                           env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "current time = 1700432000, time since sync = 432000, diff = 0.353468, drift = 0.070694\n"
      "Est drift is 0.070694 seconds per day\n"
      "Sun Nov 19 22:13:21 2023\n");
  auto sets = env.sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].value, 1700432001);
  EXPECT_EQ(read_file(env.path("state")), "0.070694 1700000000 0.481234\n");
}

TEST(Adjust, TwoValueFileIsSavedWithZeroOffset) {
  sim_env env = make_sim("clock virtual start=1700000099.5 step=0.00001\nrtc $D\nrtc $M\n");
  write_file(env.path("state"), "0.5 1700000000\n");
  env.run({"-adjust", "-r", env.path("state"), "-w", env.path("out"), env.drifter, env.master});
  EXPECT_EQ(read_file(env.path("out")), "0.500000 1700000000 0.000000\n");
}

// A target that cannot be opened for writing is reported; one that rejects
// the time says nothing. Either way the time is printed, nothing is set, and
// the state is saved.
struct target_fault_case {
  const char *name;
  const char *fault;  // the drifter's "fail=" value
  const char *err;    // standard error; "$D" stands for the drifter's path
};

void PrintTo(const target_fault_case &c, std::ostream *os) { *os << c.name; }

class AdjustTargetFault : public testing::TestWithParam<target_fault_case> {};

TEST_P(AdjustTargetFault, PrintsTheTimeAndSavesTheState) {
  const target_fault_case &c = GetParam();
  sim_env env =
      make_sim(std::string("clock virtual start=1700000099.5 step=0.00001\nrtc $D fail=") +
               c.fault + "\nrtc $M\n");
  write_file(env.path("state"), "0.0 1700000000 0.5\n");
  tool_result r =
      env.run({"-adjust", "-r", env.path("state"), "-w", env.path("out"), env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Tue Nov 14 22:15:00 2023\n");
  EXPECT_EQ(r.err, env.expand(c.err));
  EXPECT_TRUE(env.sets().empty());
  EXPECT_EQ(read_file(env.path("out")), "0.000000 1700000000 0.500000\n");
}

INSTANTIATE_TEST_SUITE_P(
    E2E, AdjustTargetFault,
    testing::Values(target_fault_case{"cannot_be_opened_is_reported", "open-rw",
                                      "Error writing to RTC device $D\n"},
                    target_fault_case{"rejecting_the_time_gives_no_message", "set", ""}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
