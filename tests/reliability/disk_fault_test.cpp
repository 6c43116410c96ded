// Disk faults on the state file, end to end: a full file system, one without
// free inodes, a read-only folder, device nodes as the write path, symbolic
// links, and a folder that vanishes at each step of the save. After every
// trial the state file holds the old line or a new whole line and nothing is
// left behind; a save that did not take place is reported ("Error saving
// state file PATH: REASON") and the run ends with 1, one that did is silent.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "file_attributes.h"
#include "reliability_support.h"

namespace {

const char kOldLine[] = "12.345678 1700000000 0.250000\n";

class DiskFault : public ::testing::Test {
 protected:
  void SetUp() override { sim_ = make_sim(drifting_pair()); }

  tool_result sync_with(const std::string &read_path, const std::string &write_path) const {
    return sim_.run({"-r", read_path, "-w", write_path, "-sync", sim_.drifter, sim_.master});
  }

  // A state folder whose file holds the old line, and a -sync that saves into it.
  std::vector<std::string> sync_in_state_folder(std::string *dir, std::string *state) const {
    *dir = sim_.dir + "/state";
    *state = *dir + "/rtcsync";
    mkdir(dir->c_str(), 0755);
    write_file(*state, kOldLine);
    return {"-r", *state, "-w", *state, "-sync", sim_.drifter, sim_.master};
  }

  void expect_quiet_success(const tool_result &r) const {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
  }

  // The save failed for `reason` and said so; nothing else was printed.
  void expect_save_failure(const tool_result &r, const std::string &path, int reason) const {
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, save_error(path, reason));
    EXPECT_EQ(r.out, "");
  }

  sim_env sim_;
};

#define REQUIRE_MOUNTED(fs) \
  if (!(fs).ok()) GTEST_SKIP() << "mounting a tmpfs is not permitted here"

TEST_F(DiskFault, FullFileSystemKeepsTheOldLine) {
  std::string dir = sim_.dir + "/full";
  scoped_tmpfs fs(dir, 64);
  REQUIRE_MOUNTED(fs);
  std::string state = dir + "/rtcsync";
  write_file(state, kOldLine);
  fs.fill();
  expect_save_failure(sync_with(state, state), state, ENOSPC);
  EXPECT_EQ(read_file(state), kOldLine);
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"filler", "rtcsync"}));
}

TEST_F(DiskFault, FullFileSystemFirstSaveLeavesNoFile) {
  std::string dir = sim_.dir + "/full";
  scoped_tmpfs fs(dir, 64);
  REQUIRE_MOUNTED(fs);
  fs.fill();
  expect_save_failure(sync_with(dir + "/rtcsync", dir + "/rtcsync"), dir + "/rtcsync", ENOSPC);
  // The new file got its inode but no room for the line: it is removed, and
  // no state file appears at all (not even a whole one: there was no room).
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"filler"}));
}

// No inode left for a new file: the save falls back to rewriting in place.
TEST_F(DiskFault, NoFreeInodeStillGivesAWholeLine) {
  std::string dir = sim_.dir + "/noinodes";
  scoped_tmpfs fs(dir, 64, 2);  // the root folder and the state file
  REQUIRE_MOUNTED(fs);
  std::string state = dir + "/rtcsync";
  write_file(state, kOldLine);
  expect_quiet_success(sync_with(state, state));
  std::string text = read_file(state);
  EXPECT_TRUE(text == kOldLine || is_state_line(text)) << text;
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"rtcsync"});
}

TEST_F(DiskFault, ReadOnlyFolderKeepsTheOldLine) {
  std::string dir = sim_.dir + "/readonly";
  scoped_tmpfs fs(dir, 64);
  REQUIRE_MOUNTED(fs);
  std::string state = dir + "/rtcsync";
  write_file(state, kOldLine);
  ASSERT_TRUE(fs.remount_read_only());
  expect_save_failure(sync_with(state, state), state, EROFS);
  EXPECT_EQ(read_file(state), kOldLine);
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"rtcsync"});
}

// A device as the write path is written in place and stays a device; a
// device that takes no line (/dev/full) fails the save.
TEST_F(DiskFault, DeviceNodesAreWrittenInPlaceAndStayDevices) {
  std::string state = sim_.dir + "/rtcsync";
  write_file(state, kOldLine);
  for (const char *device : {"/dev/full", "/dev/null"}) {
    SCOPED_TRACE(device);
    tool_result r = sync_with(state, device);
    if (std::string(device) == "/dev/full") {
      expect_save_failure(r, device, ENOSPC);
    } else {
      expect_quiet_success(r);
    }
    struct stat st;
    ASSERT_EQ(stat(device, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << device << " was replaced";
  }
  EXPECT_EQ(read_file(state), kOldLine);
}

// A link is followed: the file it names gets the new line and keeps its
// permission bits, the link stays, and neither folder keeps a temporary file.
TEST_F(DiskFault, SymbolicLinkIsFollowedAndStays) {
  std::string real_dir = sim_.dir + "/real", link_dir = sim_.dir + "/links";
  mkdir(real_dir.c_str(), 0755);
  mkdir(link_dir.c_str(), 0755);
  std::string target = real_dir + "/rtcsync";
  for (const std::string &link_text : {std::string("../real/rtcsync"), target}) {
    SCOPED_TRACE(link_text);
    write_file(target, kOldLine);
    chmod(target.c_str(), 0640);
    std::string link = link_dir + "/rtcsync";
    unlink(link.c_str());
    ASSERT_EQ(symlink(link_text.c_str(), link.c_str()), 0);
    expect_quiet_success(sync_with(link, link));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    std::string text = read_file(target);
    EXPECT_TRUE(is_state_line(text) && text != kOldLine) << text;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folder_entries(real_dir), std::vector<std::string>{"rtcsync"});
    EXPECT_EQ(folder_entries(link_dir), std::vector<std::string>{"rtcsync"});
  }
}

TEST_F(DiskFault, DanglingLinkCreatesTheFileItNames) {
  std::string link = sim_.dir + "/rtcsync", target = sim_.dir + "/named";
  ASSERT_EQ(symlink("named", link.c_str()), 0);
  expect_quiet_success(sync_with(link, link));
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(is_state_line(read_file(target))) << read_file(target);
}

TEST_F(DiskFault, MissingFolderWritesNothing) {
  std::string gone = sim_.dir + "/gone";
  expect_save_failure(sync_with(gone + "/rtcsync", gone + "/rtcsync"), gone + "/rtcsync", ENOENT);
  struct stat st;
  EXPECT_NE(stat(gone.c_str(), &st), 0);
}

// The folder is removed at each syscall boundary of the save in turn.
TEST_F(DiskFault, FolderThatVanishesAtEveryStepOfTheSave) {
  std::string dir, state;
  std::vector<std::string> args = sync_in_state_folder(&dir, &state);
  tool_result count = run_clockdrift_stopped(sim_, dir, {"--count"}, args);
  if (count.status == kSyscallStopUnsupported) GTEST_SKIP() << count.err;
  ASSERT_EQ(count.status, 0) << count.err;
  long stops = stops_counted(count);
  ASSERT_GT(stops, 0);
  std::vector<std::string> before = folder_entries(sim_.dir);
  for (long k = 0; k < stops; ++k) {
    SCOPED_TRACE("folder removed at stop " + std::to_string(k));
    mkdir(dir.c_str(), 0755);
    write_file(state, kOldLine);
    unlink((sim_.config + ".state").c_str());
    tool_result r = run_clockdrift_stopped(sim_, dir, {"--remove-dir-at", std::to_string(k)}, args);
    // Removed before the rename, the line is lost with the folder: said so.
    // After it, the save took place (its flush may still fail on a folder
    // that is gone): either it is silent or it says why it failed.
    if (r.status == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind("Error saving state file " + state + ": ", 0), 0u) << r.err;
    }
    struct stat st;
    EXPECT_NE(stat(dir.c_str(), &st), 0) << "the folder came back";
    std::vector<std::string> after = folder_entries(sim_.dir);
    after.erase(std::remove(after.begin(), after.end(), "devsim.conf.state"), after.end());
    std::vector<std::string> expected = before;
    expected.erase(std::remove(expected.begin(), expected.end(), "state"), expected.end());
    expected.erase(std::remove(expected.begin(), expected.end(), "devsim.conf.state"),
                   expected.end());
    EXPECT_EQ(after, expected) << "the save wrote outside its folder";
  }
  printf("folder removed at %ld points of the save\n", stops);
}

// Another process swaps a file with rights of its own (0600) in at the
// state's name while the save works on the old one (0644), at each step of
// the save in turn, from its first look at the file to its rename. The save
// then begins again on the file now there (the new line with 0600), or, when
// the swap came after the rename, the swapped-in file stays. Only in the
// instant between the save's last look at the name and the rename can a
// swapped-in file be replaced with the old one's rights.
TEST_F(DiskFault, FileSwappedInMidSaveIsNotReplacedWithTheOldFilesRights) {
  std::string dir = sim_.dir + "/state", state = dir + "/rtcsync", incoming = dir + "/incoming";
  mkdir(dir.c_str(), 0755);
  write_file(sim_.path("loaded"), kOldLine);
  std::vector<std::string> args = {"-r",    sim_.path("loaded"), "-w",       state,
                                   "-sync", sim_.drifter,        sim_.master};
  auto prepare = [&] {
    for (const std::string &name : folder_entries(dir)) unlink((dir + "/" + name).c_str());
    write_file(state, kOldLine);
    chmod(state.c_str(), 0644);
    write_file(incoming, "swapped\n");
    chmod(incoming.c_str(), 0600);
  };
  prepare();
  std::string log = sim_.path("syscalls.txt");
  tool_result count =
      run_clockdrift_stopped(sim_, dir, {"--from-path", state, "--count", "--log", log}, args);
  if (count.status == kSyscallStopUnsupported) GTEST_SKIP() << count.err;
  ASSERT_EQ(count.status, 0) << count.err;
  std::vector<std::string> calls = read_syscall_log(log);
  auto rename = std::find_if(calls.begin(), calls.end(), is_rename);
  ASSERT_NE(rename, calls.end()) << "the save renamed nothing";
  long rename_stop = 2 * (rename - calls.begin());
  int restarted = 0, swapped_after = 0, old_rights_won = 0;
  for (long k = 0; k <= rename_stop + 1; ++k) {
    SCOPED_TRACE("swapped in at stop " + std::to_string(k));
    prepare();
    tool_result r = run_clockdrift_stopped(
        sim_, dir, {"--from-path", state, "--rename-at", std::to_string(k), incoming, state}, args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text = read_file(state);
    struct stat st;
    ASSERT_EQ(stat(state.c_str(), &st), 0);
    mode_t mode = st.st_mode & 07777;
    if (text == "swapped\n" && mode == 0600) {
      ++swapped_after;
    } else if (is_state_line(text) && mode == 0600) {
      ++restarted;
    } else if (is_state_line(text) && mode == 0644) {
      ++old_rights_won;
    } else {
      ADD_FAILURE() << "state file '" << text << "' with mode " << std::oct << mode;
    }
  }
  printf("swapped in at %ld stops: save begun again %d, swap after the rename %d, old rights %d\n",
         rename_stop + 2, restarted, swapped_after, old_rights_won);
  EXPECT_GT(restarted, 0);
  EXPECT_LE(old_rights_won, 2)
      << "a file swapped in mid-save was replaced with the old one's rights";
}

// Each call of the save fails in turn with EIO (the call is not run), as a
// failing disk would make it: open, write, fsync, link, rename, close alike.
TEST_F(DiskFault, IoErrorAtEveryCallOfTheSave) {
  std::string dir, state;
  std::vector<std::string> args = sync_in_state_folder(&dir, &state);
  tool_result count = run_clockdrift_stopped(sim_, dir, {"--count"}, args);
  if (count.status == kSyscallStopUnsupported) GTEST_SKIP() << count.err;
  ASSERT_EQ(count.status, 0) << count.err;
  long stops = stops_counted(count);
  ASSERT_GT(stops, 0);
  int calls = 0, old_kept = 0;
  for (long k = 0; k < stops; k += 2) {  // the window opens at an entry: entries are the even stops
    SCOPED_TRACE("call failed at stop " + std::to_string(k));
    ++calls;
    write_file(state, kOldLine);
    unlink((sim_.config + ".state").c_str());
    tool_result r = run_clockdrift_stopped(sim_, dir, {"--fail-at", std::to_string(k)}, args);
    std::string text = read_file(state);
    ASSERT_TRUE(text == kOldLine || is_state_line(text)) << "torn state file: '" << text << "'";
    EXPECT_EQ(r.out, "");
    // A save that kept the old line failed and says so, with the disk's
    // error; one that did not matter (a lock, a late close) is silent.
    if (text == kOldLine) {
      ++old_kept;
      expect_save_failure(r, state, EIO);
    } else if (r.status != 0) {
      expect_save_failure(r, state, EIO);
    } else {
      EXPECT_EQ(r.err, "");
    }
    std::vector<std::string> names = folder_entries(dir);
    ASSERT_LE(names.size(), 2u) << "temporary files pile up";
    // The next save cleans up whatever the failure left.
    tool_result next = run_clockdrift_stopped(sim_, dir, {"--count"}, args);
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(is_state_line(read_file(state)));
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"rtcsync"});
  }
  printf("EIO injected at %d calls of the save, old line kept %d\n", calls, old_kept);
}

// The folder's flush after the rename is what makes the new entry outlive a
// power loss: one that fails with the disk's error (the folder could be
// flushed: it was opened readable) fails the save and says so, although the
// new line is in place. Only a folder opened as a place alone, which no flush
// can reach, is let go (UnreadableFolder below).
TEST_F(DiskFault, AFolderFlushThatFailsFailsTheSave) {
  std::string dir, state;
  std::vector<std::string> args = sync_in_state_folder(&dir, &state);
  std::string log = sim_.path("syscalls.txt");
  tool_result count = run_clockdrift_stopped(sim_, dir, {"--count", "--log", log}, args);
  if (count.status == kSyscallStopUnsupported) GTEST_SKIP() << count.err;
  ASSERT_EQ(count.status, 0) << count.err;
  std::vector<std::string> calls = read_syscall_log(log);
  auto rename = std::find_if(calls.begin(), calls.end(), is_rename);
  ASSERT_NE(rename, calls.end()) << "the save renamed nothing";
  auto flush = std::find_if(rename, calls.end(),
                            [](const std::string &n) { return n == "fsync" || n == "fdatasync"; });
  ASSERT_NE(flush, calls.end()) << "the folder was not flushed after the rename";
  write_file(state, kOldLine);
  unlink((sim_.config + ".state").c_str());
  long stop = 2 * (flush - calls.begin());
  tool_result r = run_clockdrift_stopped(sim_, dir, {"--fail-at", std::to_string(stop)}, args);
  expect_save_failure(r, state, EIO);
  EXPECT_TRUE(is_state_line(read_file(state))) << read_file(state);
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"rtcsync"});
}

// A state file bind-mounted over its name (one writable file on a read-only
// root): no rename can replace it, so it is written in place, whole.
TEST_F(DiskFault, BindMountedStateFileIsWrittenInPlace) {
  std::string dir = sim_.dir + "/etc", kept = sim_.dir + "/data/rtcsync";
  mkdir(dir.c_str(), 0755);
  mkdir((sim_.dir + "/data").c_str(), 0755);
  std::string state = dir + "/rtcsync";
  write_file(state, "");
  write_file(kept, kOldLine);
  scoped_bind_mount bind(kept, state);
  if (!bind.ok()) GTEST_SKIP() << "bind mounts are not permitted here";
  tool_result r = sync_with(state, state);
  expect_quiet_success(r);
  std::string text = read_file(kept);
  EXPECT_TRUE(is_state_line(text) && text != kOldLine) << "the save was lost: " << text;
  EXPECT_EQ(read_file(state), text);
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"rtcsync"});
}

// Without /proc (an early boot script, a chroot, a minimal container) a
// state path that is a symbolic link is followed by hand, checked to reach
// the file the kernel's open reached, and replaced. The tool runs in a mount
// namespace of its own where /proc is unmounted; the machine's stays.
TEST_F(DiskFault, LinkWithoutProcIsFollowedAndSaved) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  std::string real_dir = sim_.dir + "/real", link_dir = sim_.dir + "/links";
  mkdir(real_dir.c_str(), 0755);
  mkdir(link_dir.c_str(), 0755);
  std::string target = real_dir + "/rtcsync", link = link_dir + "/rtcsync";
  write_file(target, kOldLine);
  ASSERT_EQ(symlink("../real/rtcsync", link.c_str()), 0);
  std::vector<std::string> args = {
      "--mount",
      "--propagation",
      "private",
      "/bin/sh",
      "-c",
      "umount -l /proc && ! test -e /proc/self && exec setpriv --bounding-set=-sys_time -- \"$@\"",
      "sh",
      clockdrift_path(),
      "-r",
      link,
      "-w",
      link,
      "-sync",
      sim_.drifter,
      sim_.master};
  tool_result r = sim_.run_program("/usr/bin/unshare", args);
  if (r.status != 0 && r.err.find("Error saving") == std::string::npos) {
    GTEST_SKIP() << "no mount namespace without /proc here: " << r.err;
  }
  expect_quiet_success(r);
  std::string text = read_file(target);
  EXPECT_TRUE(is_state_line(text) && text != kOldLine) << "the save was lost: " << text;
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(folder_entries(real_dir), std::vector<std::string>{"rtcsync"});
  struct stat proc;
  EXPECT_EQ(stat("/proc/self", &proc), 0) << "the machine's /proc was touched";
}

// An access ACL in the kernel's format: version 2, then (tag, permission, id)
// entries, little-endian as the x86 and ARM hosts store it.
std::string acl_blob(const std::vector<std::array<unsigned, 3>> &entries) {
  std::string blob;
  auto put = [&blob](unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) blob.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(2, 4);
  for (const auto &e : entries) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
  }
  return blob;
}

// A state file "root:users 0600" whose ACL grants one other user read and
// write (-rw-rw----+): after a save it carries the same ACL, and its group
// bits are still the ACL's mask, not a grant to the whole group.
TEST_F(DiskFault, AccessAclIsKeptAcrossTheSave) {
  std::string dir = sim_.dir + "/acl";
  mkdir(dir.c_str(), 0755);
  std::string state = dir + "/rtcsync";
  write_file(state, kOldLine);
  ASSERT_EQ(chown(state.c_str(), 0, 100), 0);
  // user::rw-, user:65534:rw-, group::---, mask::rw-, other::---
  std::string acl = acl_blob({{0x01, 6, 0xffffffff},
                              {0x02, 6, 65534},
                              {0x04, 0, 0xffffffff},
                              {0x10, 6, 0xffffffff},
                              {0x20, 0, 0xffffffff}});
  if (setxattr(state.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no ACLs on this file system: " << strerror(errno);
  }
  struct stat before;
  ASSERT_EQ(stat(state.c_str(), &before), 0);
  ASSERT_EQ(before.st_mode & 07777, 0660u);
  expect_quiet_success(sync_with(state, state));
  std::string text = read_file(state);
  EXPECT_TRUE(is_state_line(text) && text != kOldLine) << text;
  struct stat after;
  ASSERT_EQ(stat(state.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "not replaced: the test shows nothing";
  EXPECT_EQ(after.st_mode & 07777, 0660u);
  EXPECT_EQ(after.st_gid, 100u);
  char got[256];
  ssize_t n = getxattr(state.c_str(), "system.posix_acl_access", got, sizeof got);
  ASSERT_GT(n, 0) << "the ACL was dropped: the group's members may now read and write";
  EXPECT_EQ(std::string(got, static_cast<size_t>(n)), acl);
}

// Where the old ACL cannot be kept, the new file's bits grant no more than
// it did: the owning group's entry under the mask, and other.
TEST(AccessAcl, ModeIsNarrowedToWhatTheAclGranted) {
  struct acl_case {
    const char *name;
    std::string acl;
    mode_t mode, expected;
  };
  const unsigned any = 0xffffffff;
  const std::vector<acl_case> cases = {
      {"group_none_mask_rw",
       acl_blob({{1, 6, any}, {2, 6, 7}, {4, 0, any}, {0x10, 6, any}, {0x20, 0, any}}), 0660, 0600},
      {"group_read_mask_rw", acl_blob({{1, 6, any}, {4, 4, any}, {0x10, 6, any}, {0x20, 4, any}}),
       0664, 0644},
      {"mask_narrower_than_group",
       acl_blob({{1, 6, any}, {4, 6, any}, {0x10, 4, any}, {0x20, 0, any}}), 0640, 0640},
      // Bits wider than the mask (the group's entry too) come down to the mask.
      {"mode_wider_than_the_mask",
       acl_blob({{1, 6, any}, {4, 6, any}, {0x10, 4, any}, {0x20, 0, any}}), 0660, 0640},
      {"mask_none_group_rw", acl_blob({{1, 6, any}, {4, 6, any}, {0x10, 0, any}, {0x20, 4, any}}),
       0664, 0604},
      {"minimal_acl", acl_blob({{1, 6, any}, {4, 4, any}, {0x20, 4, any}}), 0644, 0644},
      {"no_other_entry", acl_blob({{1, 6, any}, {4, 4, any}}), 0644, 0600},
      {"wrong_version", std::string("\x01\0\0\0", 4), 0644, 0600},
      {"torn", acl_blob({{1, 6, any}}).substr(0, 9), 0666, 0600},
  };
  for (const acl_case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mode_within_acl(c.mode, reinterpret_cast<const unsigned char *>(c.acl.data()),
                              c.acl.size()),
              c.expected);
  }
}

// A folder the saver may write and enter but not read (mode 0733, root's):
// it can be opened only as a place, which cannot be flushed, locked or listed.
// Her first save and the one that replaces it still take place, quietly, and
// leave nothing behind; only a flush that fails on a folder that could be
// flushed fails a save (DiskFault's fault trials).
TEST(UnreadableFolder, ASaveIntoItTakesPlace) {
  if (!can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
  sim_env sim = make_sim(drifting_pair());
  shared_folder folder(0733);
  std::string state = folder.at("rtcsync");
  for (const char *save : {"first save", "replacing save"}) {
    SCOPED_TRACE(save);
    tool_result r = run_clockdrift_as_other_user(
        sim, {"-r", state, "-w", state, "-sync", sim.drifter, sim.master});
    if (r.status == 125) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(is_state_line(read_file(state))) << read_file(state);
    struct stat st;
    ASSERT_EQ(stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"rtcsync"});
  }
}

// A save that fails says where and why on standard error, the run goes on
// with its later commands, and it ends with 1: a boot script or cron job
// learns that its state is not kept. Each way a save fails, with each command
// that saves, followed by a -diff that must still run.
enum class save_fault { missing_folder, read_only_folder_other_user, full_file_system };

struct failed_save_case {
  const char *name;
  save_fault fault;
  int reason;
};

void PrintTo(const failed_save_case &c, std::ostream *os) { *os << c.name; }

class FailedSave : public ::testing::TestWithParam<failed_save_case> {};

TEST_P(FailedSave, IsReportedAndTheRunGoesOnToEndWithOne) {
  const failed_save_case &c = GetParam();
  for (const char *command : {"-sync", "-update", "-adjust"}) {
    SCOPED_TRACE(command);
    sim_env sim = make_sim_in(
        make_test_dir(("failed_save_" + std::string(c.name) + command).c_str()), drifting_pair());
    std::string read_path = sim.dir + "/loaded";
    write_file(read_path, "12.345678 1700000000 0.250000\n");
    std::vector<std::string> args = {"-r",    read_path, "-w",        "",
                                     command, "-diff",   sim.drifter, sim.master};
    tool_result r;
    std::string state;
    if (c.fault == save_fault::missing_folder) {
      state = sim.dir + "/no-such-folder/rtcsync";
      args[3] = state;
      r = sim.run(args);
    } else if (c.fault == save_fault::read_only_folder_other_user) {
      if (!can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user";
      shared_folder folder(0555);
      state = folder.at("rtcsync");
      args[3] = state;
      r = run_clockdrift_as_other_user(sim, args);
      if (r.status == 125) GTEST_SKIP() << r.err;
      EXPECT_TRUE(folder_entries(folder.path()).empty());
    } else {
      std::string dir = sim.dir + "/full";
      scoped_tmpfs fs(dir, 64);
      if (!fs.ok()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
      state = dir + "/rtcsync";
      args[3] = state;
      write_file(state, kOldLine);
      fs.fill();
      r = sim.run(args);
      EXPECT_EQ(read_file(state), kOldLine);
      EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"filler", "rtcsync"}));
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, save_error(state, c.reason));
    // The command did all else it does, and the -diff after it ran.
    if (std::string(command) == "-update") {
      EXPECT_NE(r.out.find("\nEst drift is "), std::string::npos) << r.out;
    }
    size_t last_line = r.out.rfind('\n', r.out.size() >= 2 ? r.out.size() - 2 : 0);
    std::string diff = r.out.substr(last_line == std::string::npos ? 0 : last_line + 1);
    char *end = nullptr;
    strtod(diff.c_str(), &end);
    EXPECT_TRUE(!diff.empty() && end && *end == '\n') << "no -diff line after the save: " << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    DiskFault, FailedSave,
    ::testing::Values(failed_save_case{"missing_folder", save_fault::missing_folder, ENOENT},
                      failed_save_case{"read_only_folder_as_another_user",
                                       save_fault::read_only_folder_other_user, EACCES},
                      failed_save_case{"full_file_system", save_fault::full_file_system, ENOSPC}),
    [](const ::testing::TestParamInfo<failed_save_case> &info) {
      return std::string(info.param.name);
    });

}  // namespace
