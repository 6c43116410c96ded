// The command line end to end: usage, the two passes, the command order and
// the -print command, with the real binary on simulated clocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_env.h"

namespace {

TEST(CommandLine, NoArgumentsPrintsTheUsageLine) {
  sim_env env = make_sim(kTwoClocks);
  tool_result r = env.run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Usage: clockdrift [ -diff | -update | -sync | -adjust | -print ] drifter master\n");
  EXPECT_EQ(r.err, "");
}

// --help (or -h) and --version as the first argument answer on standard
// output with status 0 and run nothing, whatever follows; the help names every
// option. Anywhere else they are words like any other: ignored.
struct information_case {
  const char *name;
  std::vector<std::string> words;  // $D and $M: the devices
  bool help;                       // the help is printed (else the version, or nothing)
  bool version;
};

void PrintTo(const information_case &c, std::ostream *os) { *os << c.name; }

class InformationWords : public ::testing::TestWithParam<information_case> {};

TEST_P(InformationWords, AnswerOnlyAsTheFirstArgument) {
  const information_case &c = GetParam();
  sim_env env = make_sim(kTwoClocks);
  std::vector<std::string> args;
  for (const std::string &w : c.words) args.push_back(env.expand(w));
  tool_result r = env.run(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  if (c.help) {
    EXPECT_EQ(r.out.rfind("Usage: clockdrift [ -diff | -update | -sync | -adjust | -print ] "
                          "drifter master\n",
                          0),
              0u)
        << r.out;
    for (const char *option : {"-sync", "-print", "-diff", "-update", "-adjust", "-r FILE",
                               "-w FILE", "/etc/rtcsync", "--version", "Exit status"}) {
      EXPECT_NE(r.out.find(option), std::string::npos) << option << " missing from\n" << r.out;
    }
  } else if (c.version) {
    EXPECT_EQ(r.out, std::string("clockdrift ") + PROJECT_VERSION_TEXT + "\n");
  } else {
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(env.opens(env.drifter) + env.opens(env.master), 0);
  EXPECT_TRUE(env.sets().empty());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, InformationWords,
    ::testing::Values(
        information_case{"help", {"--help"}, true, false},
        information_case{"h", {"-h"}, true, false},
        information_case{"help_before_a_sync", {"--help", "-sync", "$D", "$M"}, true, false},
        information_case{"version", {"--version"}, false, true},
        information_case{"version_before_a_sync", {"--version", "-sync", "$D", "$M"}, false, true},
        information_case{"help_not_first", {"$D", "--help"}, false, false},
        information_case{"version_not_first", {"-r", "--version"}, false, false},
        information_case{"help_twice_not_first", {"junk", "--help", "--help"}, false, false}),
    [](const ::testing::TestParamInfo<information_case> &info) {
      return std::string(info.param.name);
    });

// Only whole command words are commands: words that begin or end like one,
// or differ in case, run nothing (were -syncx taken as -sync, the drifter
// would be opened and set).
TEST(CommandLine, ArgumentsWithoutCommandsDoNothing) {
  sim_env env = make_sim(kTwoClocks);
  tool_result r =
      env.run({env.drifter, env.master, "junk", "-SYNC", "-syncx", "-sync=1", "-syn", "-printx",
               "-diff2", "-updates", "-adjust-", "sync", "-r", env.path("state")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(env.opens(env.drifter) + env.opens(env.master), 0);
  EXPECT_TRUE(env.sets().empty());
}

TEST(CommandLine, PrintShowsEachClockOnItsTick) {
  sim_env env = make_sim(kTwoClocks);
  tool_result r = env.run({"-print", env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Sun Sep 13 12:26:41 2020\nTue Nov 14 22:13:22 2023\n");
  EXPECT_EQ(r.err, "");
}

TEST(CommandLine, TwoPrintsShowDrifterMasterDrifterMaster) {
  sim_env env = make_sim(kTwoClocks);
  tool_result r = env.run({env.drifter, env.master, "-print", "-print"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Sun Sep 13 12:26:41 2020\nTue Nov 14 22:13:22 2023\n"
            "Sun Sep 13 12:26:42 2020\nTue Nov 14 22:13:23 2023\n");
}

TEST(CommandLine, OneDeviceRunsOnlyPrint) {
  sim_env env = make_sim(kTwoClocks);
  write_file(env.path("state"), "1.000000 1700000000 0.000000\n");
  tool_result r = env.run({"-sync", "-diff", "-update", "-adjust", "-print", "-r",
                           env.path("state"), "-w", env.path("out"), env.drifter});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Sun Sep 13 12:26:41 2020\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(env.opens(env.drifter), 1);
  EXPECT_TRUE(env.sets().empty());
  EXPECT_EQ(read_file(env.path("out")), "");
}

// Neither a third slash argument nor the value of -r is a device: if either
// were taken, the failing node would be read.
TEST(CommandLine, ThirdSlashArgumentAndReadPathAreNoDevices) {
  sim_env env = make_sim(std::string(kTwoClocks) + "rtc $D.broken fail=open\n");
  std::string broken = env.drifter + ".broken";
  tool_result r = env.run({"-r", broken, env.drifter, env.master, broken, "-print"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Sun Sep 13 12:26:41 2020\nTue Nov 14 22:13:22 2023\n");
  EXPECT_EQ(r.err, "");
}

// A device is an argument that begins with a slash: a relative path with a
// slash in it is no device (were it taken, the print would read a missing node
// and report it, and the master would not be read).
TEST(CommandLine, RelativePathWithASlashIsNoDevice) {
  sim_env env = make_sim(kTwoClocks);
  tool_result r = env.run({"-print", "sub/dir", env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Sun Sep 13 12:26:41 2020\nTue Nov 14 22:13:22 2023\n");
  EXPECT_EQ(r.err, "");
}

TEST(CommandLine, DevicesAfterTheCommandsWorkTheSame) {
  sim_env before = make_sim(kTwoClocks);
  tool_result a = before.run({before.drifter, before.master, "-print"});
  sim_env after = make_sim(kTwoClocks);
  tool_result b = after.run({"-print", after.drifter, after.master});
  EXPECT_EQ(a.out, "Sun Sep 13 12:26:41 2020\nTue Nov 14 22:13:22 2023\n");
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.status, b.status);
}

tool_options in_folder(const std::string &dir) {
  tool_options o;
  o.cwd = dir;
  return o;
}

// "-w -print": "-print" is the write path (a file of that name in the working
// folder) and is run as a command too. The print reads the drifter at 01.25
// and the master at 02.0; the sync then sets the drifter at 03.5 and measures
// the master at 04.0 and the drifter at 04.5.
TEST(CommandLine, WritePathThatIsACommandWordIsAlsoRun) {
  sim_env env = make_sim(kTwoClocks);
  tool_result r =
      env.run({"-r", env.path("missing"), "-w", "-print", "-sync", env.drifter, env.master},
              in_folder(env.dir));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Sun Sep 13 12:26:41 2020\nTue Nov 14 22:13:22 2023\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(env.path("-print")), "26.500000 1700000004 0.500000\n");
}

// A -w with nothing after it is ignored: the earlier write path stays, and no
// other file is written.
TEST(CommandLine, WriteOptionAsTheLastArgumentKeepsTheEarlierPath) {
  sim_env env = make_sim(kTwoClocks);
  tool_result r = env.run(
      {"-r", env.path("missing"), "-w", env.path("out"), "-sync", env.drifter, env.master, "-w"},
      in_folder(env.dir));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(env.path("out")), "26.500000 1700000002 0.500000\n");
  EXPECT_EQ(read_file(env.path("-w")), "");
  EXPECT_EQ(read_file(env.path("-sync")), "");
}

// "-r -w p": the read path is "-w", and p becomes the write path.
TEST(CommandLine, ReadPathMinusWAlsoActsAsMinusW) {
  sim_env env = make_sim(kTwoClocks);
  tool_result r = env.run({"-r", "-w", env.path("out"), "-sync", env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(env.path("out")), "26.500000 1700000002 0.500000\n");
}

TEST(CommandLine, DiffBeforeAndAfterSyncMeasuresEachMoment) {
  sim_env env = make_sim(
      "clock virtual start=1700000000.25 step=0.00001\n"
      "rtc $D phase=3.25\n"
      "rtc $M\n");
  tool_result r =
      env.run({"-diff", "-sync", "-diff", "-r", env.path("none"), env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "3.250000\n-0.500000\n");
}

TEST(CommandLine, FailedMeasurementEndsTheRunAndLaterCommandsDoNotRun) {
  sim_env env = make_sim(
      "clock virtual start=1700000000.25 step=0.00001\n"
      "rtc $D\n"
      "rtc $M fail=read\n");
  tool_result r = env.run({"-diff", "-print", env.drifter, env.master});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error -1 reading " + env.master + "\n");
}

}  // namespace
