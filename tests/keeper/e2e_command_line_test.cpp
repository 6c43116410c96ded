// The keeper's command line and configuration file, end to end.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keeper_run.h"

namespace {

// Runs the keeper with different arguments and configuration files and checks its exit status,
// both output streams and that refused calls change nothing. The command line cases share one
// simulated environment and pass their arguments directly through run_keeper(). Where a test needs
// a configuration of its own, it uses a keeper device and rewrites that device's file before
// calling an action. Status 2 stands for wrong usage and status 1 for a configuration that cannot
// be used.
constexpr const char *kClocks = "clock virtual start=1700000000 step=0.001\nrtc $D\nrtc $M\n";

struct line_case {
  std::vector<std::string> args;
  int status;
  const char *out;  // a part of standard output ("" : nothing)
  const char *err;  // a part of standard error ("" : nothing)
};

TEST(CommandLine, WordsAndStatuses) {
  sim_env env = make_sim(kClocks);
  const line_case cases[] = {
      {{"--help"}, 0, "usage: clockdrift-keeper [-c CONFIG] boot|periodic|status\n", ""},
      {{"--version"}, 0, "clockdrift-keeper (rtctools) ", ""},
      // A wrong line names what was not taken, then shows the usage.
      {{},
       2,
       "",
       "clockdrift-keeper: no action given\n"
       "usage: clockdrift-keeper [-c CONFIG] boot|periodic|status\n"},
      {{"bogus"}, 2, "", "clockdrift-keeper: 'bogus' is not an action\nusage: clockdrift-keeper"},
      {{"-c"}, 2, "", "clockdrift-keeper: -c needs a file\nusage: clockdrift-keeper"},
      {{"-c", env.path("none")}, 2, "", "clockdrift-keeper: no action given\n"},
      {{"boot", "periodic"},
       2,
       "",
       "clockdrift-keeper: 'periodic' after the action is not taken\n"},
      {{"-x", "boot"}, 2, "", "clockdrift-keeper: '-x' is not an action\n"},
      // --help and --version count only as the first word.
      {{"-c", env.path("none"), "--help"}, 2, "", "'--help' is not an action\n"},
      {{"status", "--version"}, 2, "", "'--version' after the action is not taken\n"},
      // The init script's stop does nothing.
      {{"-c", env.path("none"), "stop"}, 0, "", ""},
  };
  for (const line_case &c : cases) {
    tool_result r = run_keeper(env, c.args);
    std::string shown;
    for (const auto &a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    if (*c.out) {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << shown << r.out;
    } else {
      EXPECT_EQ(r.out, "") << shown;
    }
    if (*c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << r.err;
    } else {
      EXPECT_EQ(r.err, "") << shown;
    }
  }
  EXPECT_TRUE(env.sets().empty());
}

TEST(CommandLine, HelpNamesEveryWordAndKey) {
  sim_env env = make_sim(kClocks);
  tool_result r = run_keeper(env, {"--help"});
  for (const char *word :
       {"-c CONFIG", "boot", "periodic", "status", "--help", "--version", "DRIFTER", "MASTER",
        "STATE", "RUN_DIR", "/etc/default/clockdrift-keeper"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  EXPECT_EQ(r.err, "");
}

TEST(Configuration, AnErrorNamesFileAndLineAndEndsWithStatus1) {
  keeper_device d = make_keeper_device(kClocks);
  write_file(d.conf, "# mine\nDRIFTER=" + d.env.drifter + "\nPATH=/usr/bin:$PATH\n");
  // Even status, which only reads, must refuse a configuration with an error in it.
  for (const char *action : {"boot", "periodic", "status"}) {
    tool_result r = d.keeper(action);
    EXPECT_EQ(r.status, 1) << action;
    EXPECT_EQ(r.err,
              "clockdrift-keeper: " + d.conf + ":3: expansions ($ and `) are not supported\n")
        << action;
  }
  // Nothing was touched: no state folder, no clock set.
  EXPECT_TRUE(folder_entries(d.env.path("var")).empty());
  EXPECT_TRUE(d.env.sets().empty());
}

TEST(Configuration, TheShellKeepersClockdriftLineIsAWarning) {
  keeper_device d = make_keeper_device(kClocks);
  write_file(d.conf, read_file(d.conf) + "CLOCKDRIFT=/usr/sbin/clockdrift\n");
  tool_result r = d.keeper("status");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(":5: warning: CLOCKDRIFT is not used any more"), std::string::npos) << r.err;
}

TEST(Configuration, AnEmptyFileKeepsTheDefaults) {
  sim_env env = make_sim(kClocks);
  write_file(env.path("empty.conf"), "");
  // status reads the default state (/var/lib/clockdrift/rtcsync) and writes nothing.
  tool_result r = run_keeper(env, {"-c", env.path("empty.conf"), "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("drifter: /dev/rtc0, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("master: /dev/rtc1, "), std::string::npos) << r.out;
}

TEST(Configuration, ANamedFileThatIsMissingIsAnError) {
  keeper_device d = make_keeper_device(kClocks);
  std::string missing = d.env.path("missing.conf");
  for (const char *action : {"boot", "periodic", "status"}) {
    tool_result r = run_keeper(d.env, {"-c", missing, action});
    EXPECT_EQ(r.status, 1) << action;
    EXPECT_EQ(r.err, "clockdrift-keeper: cannot read " + missing + ": No such file or directory\n")
        << action;
  }
  EXPECT_TRUE(d.env.sets().empty());
}

// Faults of the file as a whole: each an error naming the file, before any
// clock is touched.
TEST(Configuration, FaultsOfTheFileAreErrorsNamingIt) {
  keeper_device d = make_keeper_device(kClocks);
  std::string good = read_file(d.conf);
  std::string link = d.env.path("rtc-link");
  ASSERT_EQ(symlink(d.env.drifter.c_str(), link.c_str()), 0);
  struct fault {
    const char *name;
    std::string text;
    mode_t mode;
    uid_t owner;
    std::string says;
  };
  const fault faults[] = {
      {"a NUL byte", good + "MASTER=/dev/rtc1" + std::string(1, '\0') + "x\n", 0644, 0,
       d.conf + ":5: a NUL byte; not a configuration\n"},
      {"writable by others", good, 0666, 0,
       d.conf + " may be written by another user; refusing it\n"},
      {"writable by its group", good, 0664, 0,
       d.conf + " may be written by another user; refusing it\n"},
      {"another user's", good, 0644, 65534,
       d.conf + " may be written by another user; refusing it\n"},
      {"one clock twice", good + "MASTER=" + d.env.drifter + "\n", 0644, 0,
       d.conf + ": DRIFTER and MASTER name the same clock (" + d.env.drifter + ", " +
           d.env.drifter + ")\n"},
      {"one clock through a link", good + "MASTER=" + link + "\n", 0644, 0,
       d.conf + ": DRIFTER and MASTER name the same clock (" + d.env.drifter + ", " + link + ")\n"},
  };
  for (const fault &f : faults) {
    write_file(d.conf, f.text);
    ASSERT_EQ(chmod(d.conf.c_str(), f.mode), 0);
    if (f.owner != 0 && geteuid() != 0) {
      continue;  // only root can give a file away; the other rows still count
    }
    if (f.owner != 0 && chown(d.conf.c_str(), f.owner, f.owner) != 0) {
      ADD_FAILURE() << "cannot give the file to another user: " << strerror(errno);
      continue;
    }
    for (const char *action : {"boot", "status"}) {
      tool_result r = d.keeper(action);
      EXPECT_EQ(r.status, 1) << f.name << ", " << action;
      EXPECT_EQ(r.err, "clockdrift-keeper: " + f.says) << f.name << ", " << action;
    }
    if (f.owner != 0) {
      ASSERT_EQ(chown(d.conf.c_str(), 0, 0), 0);
    }
  }
  EXPECT_TRUE(d.env.sets().empty());
  EXPECT_TRUE(folder_entries(d.env.path("var")).empty());
}

TEST(Configuration, MasterNoneMeansNoMaster) {
  keeper_device d = make_keeper_device(
      "clock virtual start=1700000000 step=0.001\nrtc $D time=1700000000 phase=0.3\nrtc $M\n");
  std::string text = read_file(d.conf);
  write_file(d.conf, text + "MASTER=none\n");
  tool_result r = d.keeper("boot");
  // No master and no measurement yet: the drifter is taken as it is, unvouched.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(
      r.err.find("no vouched sync: the system clock is set from " + d.env.drifter + " as it is\n"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(d.env.master), std::string::npos) << r.err;
  EXPECT_EQ(d.env.opens(d.env.master), 0) << "the master is not looked at";
  r = d.keeper("status");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nmaster: none\n"), std::string::npos) << r.out;
}

TEST(Configuration, AFolderOrFifoIsNoConfiguration) {
  sim_env env = make_sim(kClocks);
  tool_result r = run_keeper(env, {"-c", env.dir, "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read " + env.dir + ": Is a directory"), std::string::npos) << r.err;
  std::string fifo = env.path("fifo");
  // Nobody opens this FIFO for writing, so an ordinary blocking open for reading would wait
  // forever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  r = run_keeper(env, {"-c", fifo, "status"}, {}, 60);
  EXPECT_EQ(r.status, 1) << "a FIFO must not hang the keeper";
}

}  // namespace
