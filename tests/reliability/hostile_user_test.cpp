// The state file against another local user: clockdrift runs as root (as from
// boot scripts and cron) while an unprivileged user plants symbolic links,
// FIFOs, hard links, her own files and folders where a save or a load looks,
// or races to re-create them. Whatever she does, root's run must end, must not
// write or truncate a file she pointed it at beyond what a shell redirection
// by root would be let do under the kernel's link protections, must not hand
// her the state file, and must still save.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "reliability_support.h"
#include "sync_state.h"

namespace {

const char kOldLine[] = "12.345678 1700000000 0.250000\n";
const char kSecret[] = "root only\n";
// What the other user would like root's next -adjust to use.
const char kHostileLine[] = "86400000000000.000000 1 0.000000\n";

#define REQUIRE_OTHER_USER() \
  if (!can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user"

// A root-only file in a root-only folder: what the other user aims at.
struct secret_file {
  explicit secret_file(const shared_folder &trial)
      : dir(trial.at("root-only")), path(dir + "/secret") {
    mkdir(dir.c_str(), 0700);
    write_file(path, kSecret);
    chmod(path.c_str(), 0600);
    stat(path.c_str(), &before);
  }
  // Content, inode and owner as they were.
  bool untouched() const {
    struct stat now;
    return read_file(path) == kSecret && stat(path.c_str(), &now) == 0 &&
           now.st_ino == before.st_ino && now.st_uid == 0 && (now.st_mode & 07777) == 0600;
  }
  std::string dir, path;
  struct stat before {};
};

// Runs -sync as root on the state file `state` with a simulated pair of clocks.
tool_result sync_as_root(const sim_env &sim, const std::string &read_path,
                         const std::string &write_path, int timeout_seconds = 20) {
  tool_options options;
  options.timeout_seconds = timeout_seconds;
  return sim.run({"-r", read_path, "-w", write_path, "-sync", sim.drifter, sim.master}, options);
}

bool killed_by_harness(const tool_result &r) {
  return r.err.find("[test harness:") != std::string::npos;
}

sim_env trial_sim(const std::string &name) {
  return make_sim_in(make_test_dir(("hostile_" + name).c_str()), drifting_pair());
}

// A link that the other user planted in a sticky folder: root follows it as far
// as the kernel lets root's own redirection follow it, and no further.
TEST(HostileUser, LinkInAStickyFolderIsFollowedOnlyAsARedirectionWouldBe) {
  REQUIRE_OTHER_USER();
  shared_folder trial(01777);
  secret_file secret(trial);
  std::string link = trial.at("rtcsync");
  ASSERT_EQ(as_other_user([&] { return symlink(secret.path.c_str(), link.c_str()) == 0 ? 0 : 1; }),
            0);

  // What root's shell does with the same link under the current setting.
  int rc = system(("sh -c 'echo x > " + link + "' 2>/dev/null").c_str());
  bool shell_followed = read_file(secret.path) == "x\n";
  printf("fs.protected_symlinks=%d: the shell %s the link (status %d)\n",
         sysctl_value("fs/protected_symlinks"), shell_followed ? "followed" : "was refused", rc);
  write_file(secret.path, kSecret);
  struct stat kept;
  ASSERT_EQ(stat(secret.path.c_str(), &kept), 0);
  secret.before = kept;

  sim_env sim = trial_sim("sticky_link");
  tool_result r = sync_as_root(sim, link, link);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself was replaced";
  if (shell_followed) {
    // The link leads where root's redirection goes: the tool may save there.
    std::string text = read_file(secret.path);
    EXPECT_TRUE(text == kSecret || is_state_line(text)) << text;
  } else {
    EXPECT_TRUE(secret.untouched())
        << "the tool went where the kernel refuses root's redirection: " << read_file(secret.path);
  }
  RecordProperty("shell_followed", shell_followed ? 1 : 0);
}

// What the other user puts at the name the save's new file will take, and how
// she checks afterwards that it is as she left it.
enum class plant { link_to_secret, fifo, hard_link_to_secret, own_file, folder };

struct plant_case {
  const char *name;
  plant what;
  bool raced;  // re-created in a loop during the saves; else planted once
};

void PrintTo(const plant_case &c, std::ostream *os) { *os << c.name; }

// Plants `what` at `at` as the calling user; false when the kernel refuses it
// (a hard link to a file not hers, under fs.protected_hardlinks).
bool plant_at(plant what, const std::string &at, const secret_file &secret) {
  switch (what) {
    case plant::link_to_secret:
      return symlink(secret.path.c_str(), at.c_str()) == 0;
    case plant::fifo:
      return mkfifo(at.c_str(), 0666) == 0;
    case plant::hard_link_to_secret:
      return link(secret.path.c_str(), at.c_str()) == 0;
    case plant::own_file: {
      int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd < 0) return false;
      fchmod(fd, 0666);
      bool ok = write(fd, "mine\n", 5) == 5;
      close(fd);
      return ok;
    }
    case plant::folder:
      return mkdir(at.c_str(), 0777) == 0;
  }
  return false;
}

bool still_planted(plant what, const std::string &at, const secret_file &secret) {
  struct stat st;
  if (lstat(at.c_str(), &st) != 0) return false;
  switch (what) {
    case plant::link_to_secret: {
      char target[4096];
      ssize_t n = readlink(at.c_str(), target, sizeof target);
      return n > 0 && std::string(target, static_cast<size_t>(n)) == secret.path;
    }
    case plant::fifo:
      return S_ISFIFO(st.st_mode);
    case plant::hard_link_to_secret:
      return st.st_ino == secret.before.st_ino;
    case plant::own_file:
      return S_ISREG(st.st_mode) && st.st_uid == kOtherUser && read_file(at) == "mine\n";
    case plant::folder:
      return S_ISDIR(st.st_mode);
  }
  return false;
}

// The name of the first new file a save draws in `folder` when the simulator
// answers getrandom from a seed (every process then draws the same names):
// a save killed just after creating it leaves it behind. Empty when the
// tracer cannot run here.
std::string first_drawn_name(const sim_env &sim, const std::string &folder,
                             const std::vector<std::string> &args) {
  std::vector<std::string> before = folder_entries(folder);
  tool_result killed = run_clockdrift_stopped(sim, folder, {"--kill-at", "1"}, args, 20);
  if (killed.status != 128 + SIGKILL) return "";
  for (const std::string &name : folder_entries(folder)) {
    if (std::find(before.begin(), before.end(), name) == before.end()) {
      unlink((folder + "/" + name).c_str());
      return name;
    }
  }
  return "";
}

class PlantedTemporaryName : public ::testing::TestWithParam<plant_case> {};

// She knows the name the save's new file takes (here: drawn from a seed; on a
// device: a guess, or a weak random source at boot) and plants something
// there first. The new file is created only where nothing is (O_EXCL), so the
// save takes another name, and nothing she planted is opened, written or
// removed.
TEST_P(PlantedTemporaryName, NeitherStopsNorMisdirectsTheSave) {
  REQUIRE_OTHER_USER();
  const plant_case &c = GetParam();
  shared_folder trial(01777);
  secret_file secret(trial);
  std::string state = trial.at("rtcsync");
  write_file(state, kOldLine);
  chmod(state.c_str(), 0644);
  sim_env sim = make_sim_in(make_test_dir(("hostile_plant_" + std::string(c.name)).c_str()),
                            drifting_pair() + "random seed=7\n");
  std::vector<std::string> args = {"-r", state, "-w", state, "-sync", sim.drifter, sim.master};
  std::string drawn = first_drawn_name(sim, trial.path(), args);
  if (drawn.empty()) GTEST_SKIP() << "the syscall tracer does not run here";
  ASSERT_EQ(drawn.rfind(".clockdrift-", 0), 0u) << drawn;
  std::string temp = trial.at(drawn);

  // Her own file, planted once, stays open in her hands: a descriptor she
  // could write through after root's save.
  int her_fd = -1;
  std::unique_ptr<racer> race;
  if (c.raced) {
    race = std::make_unique<racer>(
        [&] {
          unlink(temp.c_str());
          rmdir(temp.c_str());
          plant_at(c.what, temp, secret);
        },
        2000000, 60.0);
  } else {
    int planted = as_other_user([&] { return plant_at(c.what, temp, secret) ? 0 : 1; });
    if (planted != 0 && c.what == plant::hard_link_to_secret) {
      // fs.protected_hardlinks forbids her the link; root's own stray link
      // at that name is no better for the save to meet.
      ASSERT_EQ(link(secret.path.c_str(), temp.c_str()), 0);
    } else {
      ASSERT_EQ(planted, 0);
    }
    if (c.what == plant::own_file) her_fd = open(temp.c_str(), O_WRONLY);
  }

  const int saves = 8;
  for (int i = 0; i < saves; ++i) {
    SCOPED_TRACE("save " + std::to_string(i));
    write_file(state, kOldLine);  // runs may repeat a line: each starts from the old one
    tool_result r = sync_as_root(sim, state, state);
    ASSERT_FALSE(killed_by_harness(r)) << "the save hung";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string after = read_file(state);
    EXPECT_TRUE(is_state_line(after)) << after;
    EXPECT_NE(after, kOldLine) << "the save was lost";
    struct stat st;
    ASSERT_EQ(lstat(state.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u) << "the state file is no longer root's";
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_nlink, 1u) << "the state file has another name";
  }
  if (race) printf("%s: the other user re-planted %ld times\n", c.name, race->stop());

  EXPECT_TRUE(secret.untouched()) << "the root-only file was written: " << read_file(secret.path);
  if (!c.raced) {
    EXPECT_TRUE(still_planted(c.what, temp, secret)) << "the planted name was touched";
  }
  if (her_fd >= 0) {
    // Whatever she writes now goes to her file, not to root's state.
    std::string saved = read_file(state);
    EXPECT_EQ(pwrite(her_fd, kHostileLine, sizeof kHostileLine - 1, 0),
              static_cast<ssize_t>(sizeof kHostileLine - 1));
    close(her_fd);
    EXPECT_EQ(read_file(state), saved);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostileUser, PlantedTemporaryName,
    ::testing::Values(plant_case{"link_to_a_root_file", plant::link_to_secret, false},
                      plant_case{"fifo", plant::fifo, false},
                      plant_case{"hard_link_to_a_root_file", plant::hard_link_to_secret, false},
                      plant_case{"her_own_file_kept_open", plant::own_file, false},
                      plant_case{"folder", plant::folder, false},
                      plant_case{"link_to_a_root_file_raced", plant::link_to_secret, true},
                      plant_case{"fifo_raced", plant::fifo, true},
                      plant_case{"her_own_file_raced", plant::own_file, true},
                      plant_case{"folder_raced", plant::folder, true}),
    [](const ::testing::TestParamInfo<plant_case> &info) { return std::string(info.param.name); });

// Names of the new files' own pattern that the other user planted are not
// what a killed save left: none of them is opened for writing or removed.
TEST(HostileUser, PlantedLeftoversAreLeftAlone) {
  REQUIRE_OTHER_USER();
  shared_folder trial(01777);
  secret_file secret(trial);
  std::string state = trial.at("rtcsync");
  write_file(state, kOldLine);
  std::vector<std::string> names = {".clockdrift-HerLink00001", ".clockdrift-HerFifo00001",
                                    ".clockdrift-HerFile00001"};
  ASSERT_EQ(as_other_user([&] {
              bool ok = symlink(secret.path.c_str(), trial.at(names[0]).c_str()) == 0 &&
                        mkfifo(trial.at(names[1]).c_str(), 0666) == 0;
              write_file(trial.at(names[2]), "mine\n");
              return ok ? 0 : 1;
            }),
            0);
  sim_env sim = trial_sim("leftover_pattern");
  tool_result r = sync_as_root(sim, state, state);
  ASSERT_FALSE(killed_by_harness(r)) << "the save hung";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(read_file(state), kOldLine);
  EXPECT_TRUE(secret.untouched());
  for (const std::string &name : names) {
    struct stat st;
    EXPECT_EQ(lstat(trial.at(name).c_str(), &st), 0) << name << " was removed";
  }
  EXPECT_EQ(read_file(trial.at(names[2])), "mine\n");
}

// A FIFO where the state file should be does not hang the tool: not at the
// read path, not at the write path without a reader; with a reader it gets
// the line. Planted by the other user in a sticky folder (fs.protected_fifos
// covers only creating opens, so it does not help here).
TEST(HostileUser, FifoAtTheStatePathDoesNotHang) {
  REQUIRE_OTHER_USER();
  shared_folder trial(01777);
  std::string fifo = trial.at("rtcsync"), out = trial.at("out");
  ASSERT_EQ(as_other_user([&] { return mkfifo(fifo.c_str(), 0666) == 0 ? 0 : 1; }), 0);
  printf("fs.protected_fifos=%d\n", sysctl_value("fs/protected_fifos"));
  sim_env sim = trial_sim("fifo_state");

  tool_result r = sync_as_root(sim, fifo, out);
  ASSERT_FALSE(killed_by_harness(r)) << "the load hung on the FIFO";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out).substr(0, 10), "26.500000 ") << "a FIFO loads like a missing file";

  r = sync_as_root(sim, out, fifo);
  ASSERT_FALSE(killed_by_harness(r)) << "the save hung on the FIFO without a reader";
  // Nobody took the line: the save failed, and says so.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, save_error(fifo, ENXIO));

  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  r = sync_as_root(sim, out, fifo);
  ASSERT_FALSE(killed_by_harness(r));
  EXPECT_EQ(r.status, 0) << r.err;
  char got[256] = {};
  ssize_t n = read(reader, got, sizeof got - 1);
  close(reader);
  ASSERT_GT(n, 0) << "the reader got nothing";
  EXPECT_TRUE(is_state_line(std::string(got, static_cast<size_t>(n)))) << got;
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
}

// A device path whose open would block (a FIFO) is not waited on: the read
// fails with its message and the run ends.
TEST(HostileUser, DevicePathThatBlocksInOpenDoesNotHang) {
  REQUIRE_OTHER_USER();
  shared_folder trial(01777);
  std::string fifo = trial.at("rtc");
  ASSERT_EQ(as_other_user([&] { return mkfifo(fifo.c_str(), 0666) == 0 ? 0 : 1; }), 0);
  sim_env sim = trial_sim("fifo_device");
  tool_options options;
  options.timeout_seconds = 20;
  tool_result r = sim.run({"-print", fifo, sim.master}, options);
  ASSERT_FALSE(killed_by_harness(r)) << "-print hung in the open";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Error -1 reading " + fifo + "\n");
  r = sim.run({"-diff", fifo, sim.master}, options);
  ASSERT_FALSE(killed_by_harness(r)) << "-diff hung in the open";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error -1 reading " + fifo + "\n");
}

// Two saves at once never leave the state file empty or torn, and each of
// them takes effect: a reader that reads it all the while sees only whole
// lines, every run saves (its status says so), the runs overlap, and each
// saver's own line (its drift) is seen in the file.
TEST(HostileUser, TwoSavesAtOnceNeverLeaveAnEmptyFile) {
  shared_folder trial(0755);
  std::string state = trial.at("rtcsync");
  write_file(state, kOldLine);
  sim_env sims[2] = {trial_sim("two_savers_a"), trial_sim("two_savers_b")};
  const char *drifts[2] = {"1.000000 ", "2.000000 "};
  for (int i = 0; i < 2; ++i) {
    write_file(sims[i].path("loaded"), std::string(drifts[i]) + "1700000000 0.000000\n");
  }
  std::atomic<bool> done{false};
  std::atomic<long> reads{0}, bad{0};
  std::atomic<long> seen[2] = {0, 0};
  std::string first_bad;
  std::thread reader([&] {
    while (!done.load()) {
      std::string text = read_file(state);
      ++reads;
      if (!is_state_line(text) && bad++ == 0) first_bad = text;
      for (int i = 0; i < 2; ++i) {
        if (text.rfind(drifts[i], 0) == 0) ++seen[i];
      }
    }
  });
  const int runs = 60;
  std::atomic<int> failed_runs{0};
  std::string first_failure;
  std::mutex failure_lock;
  // Each run's start and end on the monotonic clock, to count overlaps.
  std::vector<std::pair<double, double>> spans[2];
  auto now = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  };
  auto saver = [&](int which) {
    const sim_env &sim = sims[which];
    std::vector<std::string> args = {"-r",    sim.path("loaded"), "-w",      state,
                                     "-sync", sim.drifter,        sim.master};
    for (int i = 0; i < runs; ++i) {
      double start = now();
      tool_result r = sim.run(args);
      spans[which].emplace_back(start, now());
      if (r.status != 0 || !r.err.empty()) {
        std::lock_guard<std::mutex> hold(failure_lock);
        if (failed_runs++ == 0) first_failure = r.err;
      }
    }
  };
  std::thread a(saver, 0), b(saver, 1);
  a.join();
  b.join();
  done = true;
  reader.join();
  int overlaps = 0;
  for (const auto &x : spans[0]) {
    for (const auto &y : spans[1]) {
      if (x.first < y.second && y.first < x.second) ++overlaps;
    }
  }
  printf(
      "two savers, %d saves: %ld reads, %ld not a whole line, %d overlapping pairs of runs, "
      "lines seen %ld and %ld\n",
      2 * runs, reads.load(), bad.load(), overlaps, seen[0].load(), seen[1].load());
  EXPECT_EQ(failed_runs.load(), 0) << "first failure: " << first_failure;
  EXPECT_EQ(bad.load(), 0) << "first bad read: '" << first_bad << "'";
  EXPECT_GT(overlaps, 0) << "the saves never ran at the same time: the test shows nothing";
  EXPECT_GT(seen[0].load(), 0) << "the first saver's line never reached the file";
  EXPECT_GT(seen[1].load(), 0) << "the second saver's line never reached the file";
  EXPECT_TRUE(is_state_line(read_file(state)));
  EXPECT_EQ(folder_entries(trial.path()), std::vector<std::string>{"rtcsync"});
}

// Four processes saving one file as fast as they can: every save takes
// place. A save clears what killed saves left only while no other save is
// between creating its new file and locking it, and a new file is locked
// until it is renamed, so no save removes another's new file. On a tmpfs, so
// that the flushes cost nothing and the saves meet often.
TEST(HostileUser, FourSaversAtOnceEverySaveTakesPlace) {
  char dir[] = "/dev/shm/clockdrift-savers-XXXXXX";
  if (!mkdtemp(dir)) GTEST_SKIP() << "no /dev/shm here";
  std::string state = std::string(dir) + "/rtcsync";
  const int savers = 4, saves = 2500;
  void *shared = mmap(nullptr, sizeof(long) * savers, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  long *failures = static_cast<long *>(shared);
  std::vector<pid_t> children;
  for (int i = 0; i < savers; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int k = 0; k < saves; ++k) {
        if (save_sync_state(state.c_str(), k, static_cast<double>(i), 0.25) != 0) ++failures[i];
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  long failed = 0;
  for (int i = 0; i < savers; ++i) failed += failures[i];
  printf("%d savers, %d saves: %ld failed\n", savers, savers * saves, failed);
  munmap(shared, sizeof(long) * savers);
  EXPECT_EQ(failed, 0) << "a save's new file was removed by another save";
  EXPECT_TRUE(is_state_line(read_file(state))) << read_file(state);
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"rtcsync"});
  std::string cmd = std::string("rm -rf '") + dir + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

// With fs.protected_hardlinks=0 and a state folder others may write, another
// user links a root file to the state's name and fills the file system's
// inodes: no new file can be made, and the save must not fall back to
// writing in place into root's file (it has another name). Where the kernel
// forbids her the link, root's own stray link stands for it.
TEST(HostileUser, HardLinkAtTheStateNameIsNotWrittenInPlace) {
  REQUIRE_OTHER_USER();
  for (bool by_her : {true, false}) {
    SCOPED_TRACE(by_her ? "linked by the other user" : "linked by root");
    if (by_her && sysctl_value("fs/protected_hardlinks") != 0) {
      printf("skipped the other user's link: fs.protected_hardlinks=%d forbids it here\n",
             sysctl_value("fs/protected_hardlinks"));
      continue;
    }
    sim_env sim = trial_sim(by_her ? "hard_link_hers" : "hard_link_roots");
    std::string dir = sim.dir + "/shared";
    // The root folder, the root-only folder, its file and the link (tmpfs
    // counts links as inodes): then no inode is left.
    scoped_tmpfs fs(dir, 64, 4);
    if (!fs.ok()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    std::string root_dir = dir + "/root-files", secret = root_dir + "/secret";
    ASSERT_EQ(mkdir(root_dir.c_str(), 0755), 0);
    write_file(secret, kSecret);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    std::string state = dir + "/rtcsync";
    if (by_her) {
      ASSERT_EQ(as_other_user([&] { return link(secret.c_str(), state.c_str()) == 0 ? 0 : 1; }), 0);
    } else {
      ASSERT_EQ(link(secret.c_str(), state.c_str()), 0);
    }
    tool_result r = sync_as_root(sim, sim.path("none"), state);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, save_error(state, ENOSPC));
    EXPECT_EQ(read_file(secret), kSecret) << "root's file was written through the link";
  }
}

// A saver that may not write the state file (its own file, mode 0444; or
// root's file in a folder the saver may write) does not replace it, though
// the rename would need only the folder's write right: a shell redirection
// would be refused, and so is the save.
TEST(HostileUser, FileTheSaverMayNotWriteIsNotReplaced) {
  REQUIRE_OTHER_USER();
  for (bool hers : {true, false}) {
    SCOPED_TRACE(hers ? "her own file, mode 0444" : "root's file, mode 0644");
    shared_folder trial(0777);
    std::string state = trial.at("rtcsync");
    write_file(state, kOldLine);
    if (hers) {
      ASSERT_EQ(chown(state.c_str(), kOtherUser, kOtherGroup), 0);
    }
    ASSERT_EQ(chmod(state.c_str(), hers ? 0444 : 0644), 0);
    struct stat before;
    ASSERT_EQ(stat(state.c_str(), &before), 0);
    sim_env sim = trial_sim(hers ? "unwritable_hers" : "unwritable_roots");
    write_file(sim.path("loaded"), kOldLine);
    tool_result r = run_clockdrift_as_other_user(
        sim, {"-r", sim.path("loaded"), "-w", state, "-sync", sim.drifter, sim.master});
    if (r.status == 125) GTEST_SKIP() << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, save_error(state, EACCES));
    struct stat after;
    ASSERT_EQ(stat(state.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(read_file(state), kOldLine);
    EXPECT_EQ(folder_entries(trial.path()), std::vector<std::string>{"rtcsync"});
  }
}

// An unset script variable as the write path writes nothing anywhere, and
// removes nothing from the working folder; the save that did not happen is
// reported.
TEST(HostileUser, EmptyWritePathTouchesNothing) {
  sim_env sim = trial_sim("empty_write_path");
  std::string work = sim.dir + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  write_file(work + "/.tmp", "kept\n");
  write_file(work + "/rtcsync", kOldLine);
  tool_options options;
  options.cwd = work;
  tool_result r = sim.run({"-r", "rtcsync", "-w", "", "-sync", sim.drifter, sim.master}, options);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, save_error("", ENOENT));
  EXPECT_EQ(folder_entries(work), (std::vector<std::string>{".tmp", "rtcsync"}));
  EXPECT_EQ(read_file(work + "/.tmp"), "kept\n");
  EXPECT_EQ(read_file(work + "/rtcsync"), kOldLine);
}

// A huge read file costs no more than a small one: only its start is read.
TEST(HostileUser, HugeReadFileCostsNoMoreThanASmallOne) {
  sim_env sim = trial_sim("huge_read_file");
  std::string small = sim.dir + "/small", huge = sim.dir + "/huge", out = sim.dir + "/out";
  write_file(small, "1\n");
  {
    FILE *f = fopen(huge.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string block(1 << 20, '1');
    for (int i = 0; i < 64; ++i) fwrite(block.data(), 1, block.size(), f);
    fclose(f);
  }
  detached_result base =
      run_detached(clockdrift_path(), {"-r", small, "-w", out, "-sync", sim.drifter, sim.master},
                   sim.config, {});
  ASSERT_EQ(base.status, 0);
  detached_result big = run_detached(
      clockdrift_path(), {"-r", huge, "-w", out, "-sync", sim.drifter, sim.master}, sim.config, {});
  ASSERT_EQ(big.status, 0);
  printf("peak memory: %ld KiB with a 2-byte read file, %ld KiB with a 64 MiB one\n",
         base.max_rss_kib, big.max_rss_kib);
  EXPECT_LT(big.max_rss_kib, base.max_rss_kib + 4096) << "the huge file was read whole";
  // Its digits run past what is read: no drift is taken from it.
  EXPECT_EQ(read_file(out).substr(0, 10), "26.500000 ");
}

// With standard output and standard error closed, nothing the tool opens
// takes their place: no clock and no state file is ever descriptor 1 or 2, so
// no output or message can land there. Descriptor 0, when closed, is still
// used for a clock as before.
TEST(HostileUser, ClosedStandardStreamsAreNotReusedForFilesOrClocks) {
  for (bool stdin_closed : {false, true}) {
    SCOPED_TRACE(stdin_closed ? "descriptors 0, 1 and 2 closed" : "descriptors 1 and 2 closed");
    sim_env sim = make_sim_in(
        make_test_dir(stdin_closed ? "hostile_closed_012" : "hostile_closed_12"), drifting_pair());
    // A third clock that never ticks: its message is printed while it is open.
    write_file(sim.config, read_file(sim.config) + "rtc " + sim.dir + "/dev/rtc-stuck fail=tick\n");
    std::string state = sim.dir + "/rtcsync";
    write_file(state, kOldLine);
    std::vector<int> closed = {1, 2};
    if (stdin_closed) closed.push_back(0);
    detached_result r = run_detached(
        clockdrift_path(),
        {"-r", state, "-w", state, "-print", "-sync", "-update", sim.drifter, sim.master},
        sim.config, closed);
    EXPECT_EQ(r.status, 0);
    detached_result stuck = run_detached(
        clockdrift_path(), {"-print", sim.dir + "/dev/rtc-stuck", sim.master}, sim.config, closed);
    EXPECT_EQ(stuck.status, 0);
    EXPECT_TRUE(is_state_line(read_file(state))) << read_file(state);
    EXPECT_NE(read_file(state), kOldLine);
    int opens = 0, on_zero = 0;
    for (const std::string &line : sim.log_lines()) {
      size_t at = line.find(" fd=");
      if (line.rfind("open ", 0) != 0 || at == std::string::npos) continue;
      int fd = std::stoi(line.substr(at + 4));
      ++opens;
      if (fd == 0) ++on_zero;
      EXPECT_TRUE(fd != 1 && fd != 2) << line;
    }
    EXPECT_GT(opens, 0);
    if (stdin_closed) {
      EXPECT_GT(on_zero, 0) << "descriptor 0 no longer serves a clock";
    }
  }
}

}  // namespace
