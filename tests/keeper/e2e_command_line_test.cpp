// The keeper's command line and configuration file, end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
  // Help that was asked for goes to standard output with status 0, while the same usage line after
  // a mistake goes to standard error with status 2. Stop succeeds even though its configuration
  // file does not exist.
  const line_case cases[] = {
      {{"--help"}, 0, "usage: clockdrift-keeper [-c CONFIG] boot|periodic|status\n", ""},
      {{"--version"}, 0, "clockdrift-keeper (rtctools) ", ""},
      {{}, 2, "", "usage: clockdrift-keeper [-c CONFIG] boot|periodic|status\n"},
      {{"bogus"}, 2, "", "usage: clockdrift-keeper"},
      {{"-c"}, 2, "", "usage: clockdrift-keeper"},
      {{"-c", env.path("none")}, 2, "", "usage: clockdrift-keeper"},
      {{"boot", "periodic"}, 2, "", "usage: clockdrift-keeper"},
      // --help and --version count only as the first word.
      {{"-c", env.path("none"), "--help"}, 2, "", "usage: clockdrift-keeper"},
      {{"status", "--version"}, 2, "", "usage: clockdrift-keeper"},
      // The init script's stop does nothing.
      {{"-c", env.path("none"), "stop"}, 0, "", ""},
  };
  for (const line_case &c : cases) {
    tool_result r = run_keeper(env, c.args);
    std::string shown;
    for (const auto &a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    // An empty expectation has to be compared for equality, because searching for an empty string
    // succeeds in any output.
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
  // Checked once after the loop, as all the cases ran in the same environment.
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

TEST(Configuration, MissingOrEmptyFileKeepsTheDefaults) {
  sim_env env = make_sim(kClocks);
  write_file(env.path("empty.conf"), "");
  // A file that does not exist is treated like an empty one, even when it was named with -c.
  for (const std::string &conf : {env.path("empty.conf"), env.path("missing.conf")}) {
    // status reads the default state (/var/lib/clockdrift/rtcsync) and writes nothing.
    tool_result r = run_keeper(env, {"-c", conf, "status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("drift: "), std::string::npos) << r.out;
  }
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
