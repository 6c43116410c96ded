// The state file: what loads, what a save writes, and how a save replaces the file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sync_state.h"
#include "tool_run.h"

namespace {

// What a load leaves in values that start out as these markers.
constexpr long long kTimeMark = -7;
constexpr double kDriftMark = -7.5;
constexpr double kOffsetMark = -8.5;

struct load_case {
  const char *name;
  const char *content;  // nullptr: no file
  int result;
  long long sync_time;
  double drift;
  double sync_offset;
};

void PrintTo(const load_case &c, std::ostream *os) { *os << c.name; }

std::string fresh_dir(const char *name) {
  return make_test_dir((std::string("state_") + name).c_str());
}

class LoadSyncState : public testing::TestWithParam<load_case> {};

TEST_P(LoadSyncState, SetsWhatTheFileGives) {
  const load_case &c = GetParam();
  std::string dir = fresh_dir(c.name);
  std::string path = dir + "/state";
  if (c.content) write_file(path, c.content);
  long long sync_time = kTimeMark;
  double drift = kDriftMark, offset = kOffsetMark;
  EXPECT_EQ(load_sync_state(path.c_str(), &sync_time, &drift, &offset), c.result);
  EXPECT_EQ(sync_time, c.sync_time);
  EXPECT_EQ(drift, c.drift);
  EXPECT_EQ(offset, c.sync_offset);
}

INSTANTIATE_TEST_SUITE_P(
    StateFile, LoadSyncState,
    testing::Values(
        load_case{"written_form", "26.500000 100 -0.250000\n", 0, 100, 26.5, -0.25},
        load_case{"no_file", nullptr, -1, kTimeMark, 26.5, 0.0},
        load_case{"two_values", "1.5 1700000000\n", 0, 1700000000, 1.5, 0.0},
        load_case{"drift_only", "1.5\n", -1, kTimeMark, 1.5, kOffsetMark},
        load_case{"empty", "", -1, kTimeMark, kDriftMark, kOffsetMark},
        load_case{"not_a_number", "drift 1 2\n", -1, kTimeMark, kDriftMark, kOffsetMark},
        load_case{"separate_lines", "\n  26.5\n\n100\n   -0.25 trailing words\n", 0, 100, 26.5,
                  -0.25},
        // The sync time follows the prefix rules of %li: hexadecimal and octal.
        load_case{"hex_time", "1 0x6553F100 2\n", 0, 1700000000, 1.0, 2.0},
        load_case{"octal_time", "1 0100 2\n", 0, 64, 1.0, 2.0},
        // Beyond 2038: 64-bit seconds.
        load_case{"time_after_2038", "0.1 4102444800 0.2\n", 0, 4102444800LL, 0.1, 0.2},
        load_case{"negative_time", "0.1 -5 0.2\n", 0, -5, 0.1, 0.2},
        // Values that are not finite numbers do not load, and set nothing.
        load_case{"nan_drift", "nan 1700000000 0.5\n", -1, kTimeMark, kDriftMark, kOffsetMark},
        load_case{"inf_drift", "inf 1700000000\n", -1, kTimeMark, kDriftMark, kOffsetMark},
        load_case{"nan_drift_only", "-nan\n", -1, kTimeMark, kDriftMark, kOffsetMark},
        load_case{"inf_offset", "1.5 1700000000 -inf\n", -1, kTimeMark, kDriftMark, kOffsetMark}));

TEST(StateFile, UnreadableFileLoadsTheDefaults) {
  std::string dir = fresh_dir("unreadable");
  long long sync_time = kTimeMark;
  double drift = kDriftMark, offset = kOffsetMark;
  EXPECT_EQ(load_sync_state((dir + "/missing/state").c_str(), &sync_time, &drift, &offset), -1);
  EXPECT_EQ(drift, 26.5);
  EXPECT_EQ(offset, 0.0);
  EXPECT_EQ(sync_time, kTimeMark);
}

// A FIFO at the read path is not waited on: it does not load, like a file
// that cannot be opened.
TEST(StateFile, FifoDoesNotLoadAndIsNotWaitedFor) {
  std::string path = fresh_dir("fifo_load") + "/state";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  long long sync_time = kTimeMark;
  double drift = kDriftMark, offset = kOffsetMark;
  EXPECT_EQ(load_sync_state(path.c_str(), &sync_time, &drift, &offset), -1);
  EXPECT_EQ(drift, 26.5);
  EXPECT_EQ(offset, 0.0);
  EXPECT_EQ(sync_time, kTimeMark);
}

// Only the start of a file is read: a line followed by a megabyte of anything
// loads; a number that runs past what is read is not taken, whatever its size.
TEST(StateFile, OnlyTheStartOfAFileIsRead) {
  std::string dir = fresh_dir("huge_load");
  write_file(dir + "/tail", "1.5 1700000000 0.25\n" + std::string(1 << 20, '7'));
  write_file(dir + "/digits", std::string(1 << 20, '1'));
  write_file(dir + "/long_fraction", "0." + std::string(1 << 20, '1'));
  long long sync_time = kTimeMark;
  double drift = kDriftMark, offset = kOffsetMark;
  EXPECT_EQ(load_sync_state((dir + "/tail").c_str(), &sync_time, &drift, &offset), 0);
  EXPECT_EQ(sync_time, 1700000000);
  EXPECT_EQ(drift, 1.5);
  EXPECT_EQ(offset, 0.25);
  for (const char *name : {"digits", "long_fraction"}) {
    SCOPED_TRACE(name);
    sync_time = kTimeMark, drift = kDriftMark, offset = kOffsetMark;
    EXPECT_EQ(load_sync_state((dir + "/" + name).c_str(), &sync_time, &drift, &offset), -1);
    EXPECT_EQ(drift, kDriftMark);
    EXPECT_EQ(sync_time, kTimeMark);
    EXPECT_EQ(offset, kOffsetMark);
  }
}

TEST(StateFile, InitialStateIsTheDefaultDrift) {
  SyncState s = initial_sync_state();
  EXPECT_EQ(s.drift, 26.5);
  EXPECT_EQ(s.sync_offset, 0.0);
  EXPECT_EQ(s.sync_time, 0);
}

struct save_case {
  long long sync_time;
  double drift, sync_offset;
  const char *line;
};

void PrintTo(const save_case &c, std::ostream *os) { *os << c.line; }

class SaveSyncState : public testing::TestWithParam<save_case> {};

TEST_P(SaveSyncState, WritesOneLine) {
  std::string name = "save_format_" + std::to_string(GetParam().sync_time);
  std::string path = fresh_dir(name.c_str()) + "/state";
  const save_case &c = GetParam();
  ASSERT_EQ(save_sync_state(path.c_str(), c.sync_time, c.drift, c.sync_offset), 0);
  EXPECT_EQ(read_file(path), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    StateFile, SaveSyncState,
    testing::Values(save_case{100, 26.5, -0.25, "26.500000 100 -0.250000\n"},
                    save_case{1700000000, 0.0706936, 0.481234, "0.070694 1700000000 0.481234\n"},
                    save_case{4102444800LL, -30.0, 0.0, "-30.000000 4102444800 0.000000\n"},
                    save_case{-1, 1e12, 1e-9, "1000000000000.000000 -1 0.000000\n"}));

TEST(StateFile, SaveAndLoadRoundToSixDecimals) {
  std::string path = fresh_dir("round_trip") + "/state";
  ASSERT_EQ(save_sync_state(path.c_str(), 7, 0.12345678, -0.98765449), 0);
  long long t = 0;
  double drift = 0, offset = 0;
  ASSERT_EQ(load_sync_state(path.c_str(), &t, &drift, &offset), 0);
  EXPECT_EQ(t, 7);
  EXPECT_EQ(drift, 0.123457);
  EXPECT_EQ(offset, -0.987654);
}

TEST(StateFile, SaveIntoMissingFolderFailsAndWritesNothing) {
  std::string dir = fresh_dir("missing_folder");
  EXPECT_EQ(save_sync_state((dir + "/nope/state").c_str(), 1, 2.0, 3.0), -1);
  EXPECT_TRUE(folder_entries(dir).empty());
}

// A save replaces the file whole: the old line until the rename, the new one
// after it, never an empty or half-written file, and no temporary file left.
TEST(StateFile, SaveReplacesTheFileAndLeavesNoTemporaryFile) {
  std::string dir = fresh_dir("replace");
  std::string path = dir + "/state";
  write_file(path, "1.000000 1 1.000000 and a longer old line that must vanish\n");
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_EQ(save_sync_state(path.c_str(), 2, 2.0, 2.0), 0);
  EXPECT_EQ(read_file(path), "2.000000 2 2.000000\n");
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "the file was rewritten in place";
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"state"});
}

TEST(StateFile, SaveKeepsThePermissionBits) {
  std::string dir = fresh_dir("permissions");
  std::string path = dir + "/state";
  write_file(path, "1 1 1\n");
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  ASSERT_EQ(save_sync_state(path.c_str(), 2, 2.0, 2.0), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// The replaced file keeps its owner and group, not the saving user's.
TEST(StateFile, SaveKeepsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  std::string path = fresh_dir("owner") + "/state";
  write_file(path, "1 1 1\n");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_EQ(save_sync_state(path.c_str(), 2, 2.0, 2.0), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before.st_ino) << "not replaced, so the owner proves nothing";
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

// Paths that name no file to replace: nothing is written, -1.
TEST(StateFile, PathThatNamesNoFileIsNotSaved) {
  std::string dir = fresh_dir("no_file_named");
  ASSERT_EQ(chdir(dir.c_str()), 0);
  write_file(dir + "/.tmp", "kept\n");
  for (const char *path : {"", ".", "..", "/", "sub/", "./"}) {
    SCOPED_TRACE(std::string("path '") + path + "'");
    EXPECT_EQ(save_sync_state(path, 2, 2.0, 2.0), -1);
  }
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{".tmp"});
  EXPECT_EQ(read_file(dir + "/.tmp"), "kept\n");
}

// Any name that fits a folder can be saved: the new file's name does not
// grow with it.
TEST(StateFile, LongestFileNamesAreSaved) {
  std::string dir = fresh_dir("long_names");
  for (size_t length : {250u, 252u, 254u, 255u}) {
    SCOPED_TRACE(length);
    std::string path = dir + "/" + std::string(length, 'n');
    ASSERT_EQ(save_sync_state(path.c_str(), 2, 2.0, 2.0), 0);
    EXPECT_EQ(read_file(path), "2.000000 2 2.000000\n");
    unlink(path.c_str());
  }
  EXPECT_TRUE(folder_entries(dir).empty());
}

// What a killed save leaves (a regular file of the new files' pattern, owned
// by the saving user, not held by a running save) goes at the next save;
// nothing else of that pattern, nor anything of another name, is touched.
TEST(StateFile, SaveRemovesOnlyWhatAKilledSaveLeft) {
  std::string dir = fresh_dir("leftovers");
  std::string path = dir + "/state";
  write_file(path, "1 1 1\n");
  write_file(dir + "/.clockdrift-Killed000001", "1.0 2");
  write_file(dir + "/.clockdrift-short", "other\n");
  write_file(dir + "/state.tmp", "other\n");
  ASSERT_EQ(mkdir((dir + "/.clockdrift-Folder000001").c_str(), 0755), 0);
  ASSERT_EQ(symlink("state", (dir + "/.clockdrift-Link00000001").c_str()), 0);
  // One held by a save that is still running: its lock is on another open of
  // the file (a lock belongs to the open, so this process can hold it).
  write_file(dir + "/.clockdrift-Running00001", "");
  int held = open((dir + "/.clockdrift-Running00001").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::vector<std::string> others = {".clockdrift-Folder000001",
                                     ".clockdrift-Link00000001",
                                     ".clockdrift-Running00001",
                                     ".clockdrift-short",
                                     "state",
                                     "state.tmp"};
  if (geteuid() == 0) {
    write_file(dir + "/.clockdrift-Another00001", "1.0 2");
    ASSERT_EQ(chown((dir + "/.clockdrift-Another00001").c_str(), 65534, 65534), 0);
    others.insert(others.begin(), ".clockdrift-Another00001");
  }
  int result = save_sync_state(path.c_str(), 2, 2.0, 2.0);
  close(held);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(folder_entries(dir), others);
  EXPECT_EQ(read_file(path), "2.000000 2 2.000000\n");
}

TEST(StateFile, NewFileGetsTheUsualModeForTheUmask) {
  std::string path = fresh_dir("new_mode") + "/state";
  mode_t old = umask(022);
  int result = save_sync_state(path.c_str(), 2, 2.0, 2.0);
  umask(old);
  ASSERT_EQ(result, 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(StateFile, SaveThroughASymbolicLinkReplacesTheFileItNames) {
  std::string dir = fresh_dir("symlink");
  ASSERT_EQ(mkdir((dir + "/real").c_str(), 0755), 0);
  write_file(dir + "/real/state", "1 1 1\n");
  ASSERT_EQ(symlink("real/state", (dir + "/link").c_str()), 0);
  ASSERT_EQ(save_sync_state((dir + "/link").c_str(), 2, 2.0, 2.0), 0);
  struct stat st;
  ASSERT_EQ(lstat((dir + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(dir + "/real/state"), "2.000000 2 2.000000\n");
  EXPECT_EQ(folder_entries(dir + "/real"), std::vector<std::string>{"state"});
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"link", "real"}));
}

TEST(StateFile, SaveThroughADanglingLinkCreatesTheFileItNames) {
  std::string dir = fresh_dir("dangling");
  ASSERT_EQ(symlink("target", (dir + "/link").c_str()), 0);
  ASSERT_EQ(save_sync_state((dir + "/link").c_str(), 2, 2.0, 2.0), 0);
  struct stat st;
  ASSERT_EQ(lstat((dir + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(dir + "/target"), "2.000000 2 2.000000\n");
}

// A device node is written in place: it is not replaced by a regular file.
TEST(StateFile, SaveToACharacterDeviceWritesInPlace) {
  std::string dir = fresh_dir("device");
  std::string node = dir + "/null";
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod needs root";
  EXPECT_EQ(save_sync_state(node.c_str(), 2, 2.0, 2.0), 0);
  struct stat st;
  ASSERT_EQ(stat(node.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"null"});
}

// A folder that takes no new file (here: not writable for the saving user)
// still gets its state file rewritten, in place.
TEST(StateFile, FolderThatTakesNoNewFileIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // qemu-arm's user-mode emulation cannot change the user of a forked child.
  if (!std::string(TOOL_EMULATOR).empty()) GTEST_SKIP() << "no user change under the emulator";
  // The other user must reach the folder: the build tree may lie below a
  // folder that only root can enter, /tmp never does.
  char folder[] = "/tmp/clockdrift-locked-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  struct removed_at_end {
    std::string dir;
    ~removed_at_end() {
      if (system(("rm -rf '" + dir + "'").c_str()) != 0) perror(dir.c_str());
    }
  } cleanup{folder};
  std::string dir = folder;
  std::string path = dir + "/state";
  write_file(path, "1.000000 1 1.000000\n");
  const uid_t nobody = 65534;
  ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool dropped = setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 &&
                   setresuid(nobody, nobody, nobody) == 0;
    _exit(!dropped ? 2 : save_sync_state(path.c_str(), 2, 2.0, 2.0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 2) << "could not become another user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(path), "2.000000 2 2.000000\n");
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"state"});
}

TEST(StateFile, FailedWriteIsReported) {
  struct stat st;
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(save_sync_state("/dev/full", 2, 2.0, 2.0), -1);
}

}  // namespace
