// Power loss during a state-file save: clockdrift is killed (SIGKILL) at every
// syscall boundary of its save, one trial per boundary, and after each trial
// the state file must hold the old line or the new line, whole; a kill may
// leave at most one temporary file, and the next save leaves none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "reliability_support.h"

namespace {

struct save_case {
  const char *name;
  const char *command;
  const char *old_line;  // the state file before the save; nullptr: there is none
};

void PrintTo(const save_case &c, std::ostream *os) { *os << c.name; }

std::string case_name(const save_case &c) { return c.name; }

class PowerLoss : public ::testing::TestWithParam<save_case> {
 protected:
  // A fresh trial: simulator, state folder and (optionally) the old line.
  void prepare(const std::string &dir) {
    std::string base = make_test_dir(dir.c_str());
    sim_ = make_sim_in(base, drifting_pair());
    state_dir_ = base + "/state";
    mkdir(state_dir_.c_str(), 0755);
    state_ = state_dir_ + "/rtcsync";
    if (GetParam().old_line) write_file(state_, GetParam().old_line);
  }

  std::vector<std::string> args() const {
    return {"-r", state_, "-w", state_, GetParam().command, sim_.drifter, sim_.master};
  }

  // Files in the state folder other than the state file itself.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names = folder_entries(state_dir_);
    names.erase(std::remove(names.begin(), names.end(), "rtcsync"), names.end());
    return names;
  }

  sim_env sim_;
  std::string state_dir_;
  std::string state_;
};

TEST_P(PowerLoss, EveryKillPointLeavesOldOrNewLineWhole) {
  const save_case &c = GetParam();
  std::string trial = "power_loss_" + case_name(c);

  // The run without a kill: how many stops its save has, and the new line.
  prepare(trial);
  std::string syscalls = sim_.dir + "/syscalls.txt";
  std::vector<std::string> count_mode = {"--count", "--log", syscalls};
  tool_result reference = run_clockdrift_stopped(sim_, state_dir_, count_mode, args());
  if (reference.status == kSyscallStopUnsupported) GTEST_SKIP() << reference.err;
  ASSERT_EQ(reference.status, 0) << reference.err;
  long stops = stops_counted(reference);
  ASSERT_GT(stops, 0) << "the save opened no file in the state folder";
  std::string new_line = read_file(state_);
  ASSERT_TRUE(is_state_line(new_line)) << new_line;
  const std::string old_line = c.old_line ? c.old_line : "";
  ASSERT_NE(new_line, old_line);
  EXPECT_TRUE(leftovers().empty());

  // The data reach storage before the new name does: a flush precedes the rename.
  std::vector<std::string> calls = read_syscall_log(syscalls);
  auto rename = std::find_if(calls.begin(), calls.end(), is_rename);
  ASSERT_NE(rename, calls.end()) << "the save does not replace the file by renaming";
  EXPECT_TRUE(std::find(calls.begin(), rename, "fsync") != rename ||
              std::find(calls.begin(), rename, "fdatasync") != rename)
      << "no fsync/fdatasync before the rename";
  // And the new name reaches storage too: the folder is flushed after the
  // rename (before any later rename, such as the simulator's own state file).
  auto next_rename = std::find_if(rename + 1, calls.end(), is_rename);
  EXPECT_NE(std::find(rename + 1, next_rename, "fsync"), next_rename)
      << "the folder is not flushed after the rename";

  int old_kept = 0, new_found = 0, left_one = 0;
  for (long k = 0; k < stops; ++k) {
    SCOPED_TRACE("kill at stop " + std::to_string(k) + " of " + std::to_string(stops));
    prepare(trial);
    tool_result killed =
        run_clockdrift_stopped(sim_, state_dir_, {"--kill-at", std::to_string(k)}, args());
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;

    struct stat st;
    bool exists = stat(state_.c_str(), &st) == 0;
    std::string text = read_file(state_);
    if (c.old_line || exists) {
      ASSERT_TRUE(text == old_line || text == new_line) << "torn state file: '" << text << "'";
      if (text == old_line)
        ++old_kept;
      else
        ++new_found;
    } else {
      ++old_kept;  // no file before, none after
    }
    std::vector<std::string> left = leftovers();
    ASSERT_LE(left.size(), 1u) << "temporary files pile up";
    if (!left.empty()) ++left_one;

    // The next save reuses or removes what the kill left behind.
    tool_result next = run_clockdrift_stopped(sim_, state_dir_, {"--count"}, args());
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(is_state_line(read_file(state_))) << read_file(state_);
    EXPECT_TRUE(leftovers().empty()) << "left after the next save: " << leftovers().front();
  }
  printf("%s: %ld kill points, old line kept %d, new line found %d, one temporary file left %d\n",
         case_name(c).c_str(), stops, old_kept, new_found, left_one);
  RecordProperty("kill_points", static_cast<int>(stops));
  RecordProperty("temporary_left", left_one);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, PowerLoss,
    // -adjust saves the loaded state unchanged: a two-value file makes its new line differ.
    ::testing::Values(save_case{"sync_replacing", "-sync", "12.345678 1700000000 0.250000\n"},
                      save_case{"sync_first_save", "-sync", nullptr},
                      save_case{"update", "-update", "12.345678 1700000000 0.250000\n"},
                      save_case{"adjust", "-adjust", "12.345678 1700000000\n"}),
    [](const ::testing::TestParamInfo<save_case> &info) { return case_name(info.param); });

}  // namespace
