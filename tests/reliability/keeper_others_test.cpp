// The keeper against other local users and against clocks that fail once: its
// run lock where another user put something at its name first or could empty
// its folder, two runs at once, a state folder others may write, and a clock
// read interrupted or failing once. The keeper runs as root (as from the boot
// script and cron) under the simulator, without CAP_SYS_TIME (keeper_run.h).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "reliability_support.h"

extern char **environ;

#ifndef SANITIZER_RUNTIME
#define SANITIZER_RUNTIME ""
#endif

namespace {

#define REQUIRE_OTHER_USER() \
  if (!can_act_as_other_user()) GTEST_SKIP() << "needs root to act as another user"

const char kLockName[] = "clockdrift-keeper.flock";

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The boot step's line when it sets the system clock, which a boot left at
// 1970, from the master; each '#' is a digit of the step and of the time set
// that varies with the run's clock reads.
std::string set_from_master(const keeper_device &d) {
  return "clockdrift-keeper: system clock stepped +1700000000.###### s to 2023-11-14 22:13:##.### "
         "UTC from " +
         d.env.master + " (the master)\n";
}

// Whether `text` is `pattern`, where each '#' of the pattern stands for one digit.
bool matches(const std::string &text, const std::string &pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '#' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

// The device's configuration with RUN_DIR at `run_dir`.
void use_run_dir(keeper_device *d, const std::string &run_dir) {
  d->run_dir = run_dir;
  write_file(d->conf, "DRIFTER=" + d->env.drifter + "\nMASTER=" + d->env.master +
                          "\nSTATE=" + d->state + "\nRUN_DIR=" + run_dir + "\n");
}

// What a file is, to see that the keeper left another user's object alone.
struct file_facts {
  mode_t mode = 0;
  uid_t uid = 0;
  ino_t ino = 0;
  bool operator==(const file_facts &o) const {
    return mode == o.mode && uid == o.uid && ino == o.ino;
  }
};

file_facts facts_of(const std::string &path) {
  file_facts f;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    f.mode = st.st_mode;
    f.uid = st.st_uid;
    f.ino = st.st_ino;
  }
  return f;
}

// ---- the lock in a shared RUN_DIR ---------------------------------------------

struct planted_lock {
  const char *name;
  // Run as the other user: puts something at `lock` (a root file `root_file`
  // of mode 0644 is there for her to aim at).
  int (*plant)(const std::string &lock, const std::string &root_file);
  bool holds_it;       // she keeps what she planted locked (exclusively) through the run
  const char *reason;  // the keeper's words on what it found
  // What it may say instead where the kernel refuses the open of a link
  // another user owns in a sticky folder with EACCES rather than ELOOP.
  const char *reason_elsewhere = nullptr;
};

const char kHers[] = "hers\n";
const char kRoots[] = "root's\n";

int plant_file(const std::string &lock, const std::string &, mode_t mode) {
  int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0 || write(fd, kHers, sizeof kHers - 1) != static_cast<ssize_t>(sizeof kHers - 1))
    return 1;
  return fchmod(fd, mode) == 0 && close(fd) == 0 ? 0 : 1;
}

const planted_lock kPlanted[] = {
    {"her_file_0644",
     [](const std::string &lock, const std::string &root) { return plant_file(lock, root, 0644); },
     false, "is not a lock file of this user's own"},
    {"her_file_0600",
     [](const std::string &lock, const std::string &root) { return plant_file(lock, root, 0600); },
     false, "is not a lock file of this user's own"},
    {"her_file_held_locked",
     [](const std::string &lock, const std::string &root) { return plant_file(lock, root, 0644); },
     true, "is not a lock file of this user's own"},
    {"her_link_to_a_root_file",
     [](const std::string &lock, const std::string &root) {
       return symlink(root.c_str(), lock.c_str()) == 0 ? 0 : 1;
     },
     false, "cannot be opened (Too many levels of symbolic links)",
     "cannot be opened (Permission denied)"},
    {"her_link_to_a_root_file_she_holds_locked",
     [](const std::string &lock, const std::string &root) {
       return symlink(root.c_str(), lock.c_str()) == 0 ? 0 : 1;
     },
     true, "cannot be opened (Too many levels of symbolic links)",
     "cannot be opened (Permission denied)"},
    {"her_fifo",
     [](const std::string &lock, const std::string &) {
       return mkfifo(lock.c_str(), 0666) == 0 ? 0 : 1;
     },
     false, "is not a lock file of this user's own"},
};

class RunLockPlanted : public ::testing::TestWithParam<planted_lock> {};

// Whatever she put at the lock's name first, the boot step sets the clock
// from the master, the periodic step after it runs too, the lock is taken in
// the state folder, and her object (and the root file she aimed at) is as
// she left it.
TEST_P(RunLockPlanted, IsPassedOverAndTheStepsRun) {
  REQUIRE_OTHER_USER();
  const planted_lock &c = GetParam();
  shared_folder trial(01777);
  keeper_device d = make_keeper_device(kDevice);
  use_run_dir(&d, trial.path());
  const std::string lock = trial.at(kLockName);
  const std::string root_file = trial.at("root-file");
  write_file(root_file, kRoots);
  chmod(root_file.c_str(), 0644);
  ASSERT_EQ(as_other_user([&] { return c.plant(lock, root_file); }), 0);
  file_facts planted = facts_of(lock);
  std::unique_ptr<lock_holder> holder;
  if (c.holds_it) holder = std::make_unique<lock_holder>(lock, false, kOtherUser, kOtherGroup);

  boot(d);
  tool_result r = d.keeper("boot");
  EXPECT_EQ(r.status, 0) << r.err;
  auto said = [&](const char *reason) {
    return matches(r.err, "clockdrift-keeper: the lock " + lock + " " + reason +
                              "; the state folder's is taken instead\n" + set_from_master(d));
  };
  EXPECT_TRUE(said(c.reason) || (c.reason_elsewhere && said(c.reason_elsewhere))) << r.err;
  EXPECT_LT(std::fabs(system_error(d)), 0.001);
  EXPECT_EQ(read_keeper_state(d).history.count, 1);
  struct stat st;
  EXPECT_EQ(stat((d.state_dir + "/." + kLockName).c_str(), &st), 0);
  advance(d, 3600);
  r = d.keeper("periodic");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_keeper_state(d).history.count, 2);

  EXPECT_TRUE(facts_of(lock) == planted) << "her object was changed";
  if (S_ISREG(planted.mode)) {
    EXPECT_EQ(read_file(lock), kHers);
  }
  EXPECT_EQ(read_file(root_file), kRoots);
  EXPECT_EQ(facts_of(root_file).uid, 0u);
}

INSTANTIATE_TEST_SUITE_P(AnotherUsers, RunLockPlanted, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<planted_lock> &info) {
                           return std::string(info.param.name);
                         });

// A RUN_DIR that another user could empty (writable by all without the
// sticky bit, or hers) cannot keep the keeper's own lock file there: its lock
// is passed over for the state folder's, and the step runs.
TEST(RunLockFolder, ARunFolderOthersCouldEmptyIsPassedOver) {
  REQUIRE_OTHER_USER();
  struct folder_case {
    const char *name;
    mode_t mode;
    bool hers;
  };
  const folder_case cases[] = {
      {"writable by all, not sticky", 0777, false},
      {"writable by the group, not sticky", 0775, false},
      {"sticky but hers", 01777, true},
  };
  for (const folder_case &c : cases) {
    SCOPED_TRACE(c.name);
    shared_folder trial(c.mode);
    if (c.hers) {
      ASSERT_EQ(chown(trial.path().c_str(), kOtherUser, kOtherGroup), 0);
    }
    keeper_device d = make_keeper_device(kDevice);
    use_run_dir(&d, trial.path());
    boot(d);
    tool_result r = d.keeper("boot");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(matches(r.err, "clockdrift-keeper: " + trial.path() +
                                   " may be emptied by other users; the state folder's lock is "
                                   "taken instead\n" +
                                   set_from_master(d)))
        << r.err;
    EXPECT_LT(std::fabs(system_error(d)), 0.001);
    // Nothing of the keeper's in her reach.
    EXPECT_NE(access(trial.at(kLockName).c_str(), F_OK), 0);
    struct stat st;
    EXPECT_EQ(stat((d.state_dir + "/." + kLockName).c_str(), &st), 0);
  }
}

// The sticky folder every user shares, as /tmp: while nothing of another
// user's is at the name, the keeper's lock lives there, root's alone.
TEST(RunLockFolder, InASharedStickyFolderTheLockIsRootsAlone) {
  REQUIRE_OTHER_USER();
  shared_folder trial(01777);
  keeper_device d = make_keeper_device(kDevice);
  use_run_dir(&d, trial.path());
  boot(d);
  tool_result r = d.keeper("boot");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(matches(r.err, set_from_master(d))) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(trial.at(kLockName).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 077, 0u) << "others could open it and hold a lock on it";
  // She cannot open it to hold it against the next run.
  EXPECT_NE(as_other_user([&] { return open(trial.at(kLockName).c_str(), O_RDONLY) >= 0 ? 0 : 1; }),
            0);
}

// A lock file of root's that others may open (left by another tool of root's,
// flock(1) with its default mode, say) is narrowed to root alone before the
// keeper locks it, so that no other user can open it from then on to hold a
// lock against the runs; it stays the same file.
TEST(RunLockFolder, ALockFileOthersMayOpenIsNarrowedFirst) {
  keeper_device d = make_keeper_device(kDevice);
  const std::string lock = d.run_dir + "/" + kLockName;
  write_file(lock, "");
  ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
  file_facts before = facts_of(lock);
  boot(d);
  tool_result r = d.keeper("boot");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(matches(r.err, set_from_master(d))) << r.err;
  file_facts after = facts_of(lock);
  EXPECT_EQ(after.mode & 07777, 0600u);
  EXPECT_EQ(after.ino, before.ino);
}

// ---- two runs at once ---------------------------------------------------------

// The keeper with its standard error on a pipe that is already full: the run
// stops in its first message, after it took the lock and read the clocks, and
// stays there until the pipe is read.
class stuck_keeper {
 public:
  explicit stuck_keeper(const keeper_device &d) {
    int err[2];
    EXPECT_EQ(pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
    read_end_ = err[0];
    char filler[4096] = {};
    while (write(err[1], filler, sizeof filler) > 0) {
    }
    // The keeper's writes must wait, not fail: the filled pipe blocks again.
    fcntl(err[1], F_SETFL, fcntl(err[1], F_GETFL) & ~O_NONBLOCK);
    std::vector<std::string> args = {
        "/usr/bin/setpriv", "--bounding-set=-sys_time", "--", keeper_path(), "-c", d.conf, "boot"};
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
      if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "DEVSIM_", 7) != 0) env.push_back(*e);
    std::string sanitizer = SANITIZER_RUNTIME;
    env.push_back("DEVSIM_CONFIG=" + d.env.config);
    env.push_back("TZ=UTC");
    env.push_back("LD_PRELOAD=" + (sanitizer.empty() ? "" : sanitizer + " ") + DEVSIM_LIB);
    std::vector<char *> argv, envp;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
  }
  ~stuck_keeper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(read_end_);
  }
  stuck_keeper(const stuck_keeper &) = delete;
  stuck_keeper &operator=(const stuck_keeper &) = delete;

  // Reads the pipe to its end and waits for the run: its status, and what it
  // wrote after the filler.
  int finish(std::string *err) {
    fcntl(read_end_, F_SETFL, fcntl(read_end_, F_GETFL) & ~O_NONBLOCK);
    char buffer[4096];
    for (ssize_t got; (got = read(read_end_, buffer, sizeof buffer)) > 0;)
      for (ssize_t i = 0; i < got; ++i)
        if (buffer[i] != '\0') err->push_back(buffer[i]);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int read_end_ = -1;
};

// Whether some process holds a lock on `path` (an exclusive try fails).
bool someone_holds(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// Two keepers at once: while one run is inside its step (it took the lock and
// is stopped in its first message), a second one waits its ten seconds and
// gives up without reading a clock; both in at once would be a step on a
// state the other is rewriting. A lock taken shared lets the second one in.
TEST(RunLockTwoRuns, TheSecondWaitsAndGivesUpWhileTheFirstIsIn) {
  keeper_device d = make_keeper_device(kDevice);
  const std::string lock = d.run_dir + "/" + kLockName;
  boot(d);
  stuck_keeper first(d);
  bool in = false;
  for (int i = 0; i < 3000 && !(in = someone_holds(lock)); ++i) usleep(10000);
  ASSERT_TRUE(in) << "the first run never took its lock";
  // The first run reads its clocks after taking the lock: once it has closed
  // the drifter, any further open is the second run's.
  for (int i = 0; i < 3000 && d.env.closes(d.env.drifter) == 0; ++i) usleep(10000);
  int opens_before = d.env.opens(d.env.drifter);
  double before = clocks_now(d.env).true_time;

  tool_result second = d.keeper("periodic");
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_EQ(second.err, "clockdrift-keeper: another run holds " + lock + "; giving up\n");
  EXPECT_GE(clocks_now(d.env).true_time - before, 10.0) << "it did not wait";
  EXPECT_EQ(d.env.opens(d.env.drifter), opens_before) << "the second run read the clocks";

  std::string err;
  EXPECT_EQ(first.finish(&err), 0) << err;
  EXPECT_TRUE(matches(err, set_from_master(d))) << err;
  EXPECT_EQ(read_keeper_state(d).history.count, 1);
  // Once the first is out the next one gets in.
  advance(d, 3600);
  tool_result third = d.keeper("periodic");
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(read_keeper_state(d).history.count, 2);
}

// A shared lock held by another root process (one that reads the state, say)
// keeps a run out as an exclusive one does: the keeper never takes it shared
// alongside it.
TEST(RunLockTwoRuns, AHeldSharedLockKeepsARunOut) {
  keeper_device d = make_keeper_device(kDevice);
  const std::string lock = d.run_dir + "/" + kLockName;
  write_file(lock, "");
  chmod(lock.c_str(), 0600);
  lock_holder holder(lock, true);
  tool_result r = d.keeper("periodic");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "clockdrift-keeper: another run holds " + lock + "; giving up\n");
  EXPECT_EQ(d.env.opens(d.env.drifter), 0);
}

// ---- the state folder -----------------------------------------------------------

// A state folder that the group or others may write is refused before
// anything is read, set or written, whichever group it has; one that only its
// owner writes is used.
TEST(StateFolderModes, OnlyAFolderNoOneElseMayWriteIsUsed) {
  struct mode_case {
    mode_t mode;
    bool used;
    gid_t group = 0;  // the folder's group: root's, or another user's
  };
  const mode_case cases[] = {{0700, true},
                             {0750, true},
                             {0755, true},
                             {0770, false},
                             {0775, false},
                             {0730, false},
                             {0720, false},
                             {0707, false},
                             {0757, false},
                             {0777, false},
                             {01770, false},
                             {0755, true, kOtherGroup},
                             {0770, false, kOtherGroup},
                             {0775, false, kOtherGroup},
                             {0720, false, kOtherGroup}};
  for (const mode_case &c : cases) {
    char name[32];
    snprintf(name, sizeof name, "%04o, group %u", static_cast<unsigned>(c.mode),
             static_cast<unsigned>(c.group));
    SCOPED_TRACE(name);
    keeper_device d = make_keeper_device(kDevice);
    mkdir(d.env.path("var").c_str(), 0755);
    mkdir(d.env.path("var/lib").c_str(), 0755);
    mkdir(d.state_dir.c_str(), 0700);
    ASSERT_EQ(chown(d.state_dir.c_str(), static_cast<uid_t>(-1), c.group), 0);
    ASSERT_EQ(chmod(d.state_dir.c_str(), c.mode), 0);
    boot(d);
    tool_result r = d.keeper("boot");
    if (c.used) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(matches(r.err, set_from_master(d))) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "clockdrift-keeper: " + d.state_dir +
                         " may be written by other users; refusing to use it\n");
    EXPECT_TRUE(folder_entries(d.state_dir).empty());
    EXPECT_TRUE(d.env.sets().empty());
    EXPECT_LT(clocks_now(d.env).system, 1000.0) << "the system clock was set";
    EXPECT_EQ(d.env.opens(d.env.drifter), 0);
  }
}

// ---- a clock read that fails once -------------------------------------------------

// A read of either clock interrupted by a signal or failing once with an I/O
// error (a busy bus), at the first poll or inside the tick wait, is tried
// again: the boot step sets the clock from the master as if nothing had
// happened. A clock that keeps failing is still reported.
TEST(KeeperClockRead, AReadThatFailsOnceIsTriedAgain) {
  struct read_case {
    const char *name;
    const char *drifter_extra;
    const char *master_extra;
  };
  const read_case cases[] = {
      {"master, first read, EIO", "", " fail_read_at=0"},
      {"master, first read, EINTR", "", " fail_read_at=0 fail_read_errno=EINTR"},
      {"master, in the wait, EIO", "", " fail_read_at=4"},
      {"master, in the wait, EINTR", "", " fail_read_at=4 fail_read_errno=EINTR"},
      {"drifter, first read, EINTR", " fail_read_at=0 fail_read_errno=EINTR", ""},
      {"drifter, in the wait, EIO", " fail_read_at=6", ""},
  };
  for (const read_case &c : cases) {
    SCOPED_TRACE(c.name);
    keeper_device d = make_keeper_device(std::string("clock virtual start=1700000000 step=0.001\n"
                                                     "rtc $D rate=2.5 time=1700000000 phase=0.3") +
                                         c.drifter_extra + "\nrtc $M" + c.master_extra + "\n");
    boot(d);
    tool_result r = d.keeper("boot");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(matches(r.err, set_from_master(d))) << r.err;
    EXPECT_LT(std::fabs(system_error(d)), 0.001);
    EXPECT_EQ(d.env.log_lines("read-failed ").size(), 1u) << "the fault did not happen";
    keeper_state s = read_keeper_state(d);
    ASSERT_EQ(s.history.count, 1);
    EXPECT_NEAR(s.history.points[0].offset, 0.3, 0.002);
  }
}

// The keeper's pass keeps the clock layer's rules: a change seen after the
// process was held up or the device suspended inside a clock's wait is not
// used (the wait's window runs on CLOCK_BOOTTIME, which sees a suspend; the
// raw clock does not), so the boot still sets the master's time to a
// millisecond and measures the drifter's 0.3 s.
TEST(KeeperClockRead, AChangeSeenAfterAHoldUpOrASuspendIsNotUsed) {
  struct stall_case {
    const char *name;
    const char *drifter_extra;
    const char *master_extra;
  };
  const stall_case cases[] = {
      {"master held up", "", " stall_after=3 stall_by=1.2 stall_where=before"},
      {"master suspended", "", " stall_after=3 stall_by=1.2 stall_where=before stall_as=suspend"},
      {"drifter suspended", " stall_after=5 stall_by=0.7 stall_where=before stall_as=suspend", ""},
  };
  for (const stall_case &c : cases) {
    SCOPED_TRACE(c.name);
    keeper_device d = make_keeper_device(std::string("clock virtual start=1700000000 step=0.001\n"
                                                     "rtc $D rate=2.5 time=1700000000 phase=0.3") +
                                         c.drifter_extra + "\nrtc $M" + c.master_extra + "\n");
    boot(d);
    tool_result r = d.keeper("boot");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(matches(r.err, set_from_master(d))) << r.err;
    EXPECT_EQ(d.env.log_lines("stall ").size(), 1u) << "the stall did not happen";
    EXPECT_LT(std::fabs(system_error(d)), 0.001);
    keeper_state s = read_keeper_state(d);
    ASSERT_EQ(s.history.count, 1);
    EXPECT_NEAR(s.history.points[0].offset, 0.3, 0.002);
  }
}

TEST(KeeperClockRead, AMasterWhoseReadsKeepFailingIsStillGoneWithout) {
  keeper_device d = make_keeper_device(
      "clock virtual start=1700000000 step=0.001\n"
      "rtc $D rate=2.5 time=1700000000 phase=0.3\nrtc $M fail_reads_after=1\n");
  boot(d);
  tool_result r = d.keeper("boot");
  EXPECT_TRUE(has(r.err, d.env.master +
                             " is there but cannot be read (cannot be read: Input/output error); "
                             "going on without it"))
      << r.err;
}

// A process held up at every read of the master never sees a change of
// either clock in time to place its tick (the hold-up delays the polls of
// both): the keeper's pass gives each clock up after its first reading and
// ten late changes, no more (each read held up sees a new second), and says
// so. With neither clock the step fails and sets nothing.
TEST(KeeperClockRead, AProcessHeldUpAtEveryPollGivesUpAfterTenLateChanges) {
  keeper_device d = make_keeper_device(
      "clock virtual start=1700000000 step=0.001\n"
      "rtc $D rate=2.5 time=1700000000 phase=0.3\n"
      "rtc $M stall_after=0 stall_by=1.2 stall_every=1\n");
  boot(d);
  tool_result r = d.keeper("boot");
  const char held[] = "no tick could be timed in 10 tries (the process was held up)";
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "clockdrift-keeper: cannot read " + d.env.drifter + ": " + held +
                       "\nclockdrift-keeper: " + d.env.master + " is there but cannot be read (" +
                       held +
                       "); going on without it\nclockdrift-keeper: the system clock is "
                       "left alone\n");
  EXPECT_EQ(d.env.log_lines("stall " + d.env.master + " ").size(), 11u)
      << "not the first reading and ten late changes";
  EXPECT_TRUE(d.env.sets().empty());
  EXPECT_LT(clocks_now(d.env).system, 1000.0) << "the system clock was set";
}

}  // namespace
