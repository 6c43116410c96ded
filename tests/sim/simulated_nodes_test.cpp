// What a program sees of the simulated devices before it opens them (access,
// the stat family through every entry point, on a path with nothing on the
// host's file system), and the simulated world's power: clocks that run at
// another rate or stand still while the device is off, and a suspend measured
// by an RTC as the kernel's persistent clock measures it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "sim_env.h"

namespace {

tool_result run_under(const sim_env &env, const char *program,
                      const std::vector<std::string> &args) {
  tool_options options;
  options.sim_config = env.config;
  return run_tool(program, args, options);
}

// A program of this machine that may set a clock, without the right to
// (CAP_SYS_TIME dropped): a set the simulator failed to answer fails.
tool_result run_without_clock_rights(const sim_env &env, const std::vector<std::string> &command) {
  std::vector<std::string> args = {"--bounding-set=-sys_time", "--"};
  args.insert(args.end(), command.begin(), command.end());
  return run_under(env, "/usr/bin/setpriv", args);
}

// node_probe's lines by call: "rc=0 type=chr rdev=254:1 mode=600".
std::map<std::string, std::string> probe_node(const sim_env &env, const std::string &path) {
  tool_result r = run_under(env, NODE_PROBE_BIN, {path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> by_call;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    size_t space = line.find(' ');
    if (space != std::string::npos) by_call[line.substr(0, space)] = line.substr(space + 1);
  }
  return by_call;
}

// Something writes the drifter in local time (hwclock --localtime in a zone
// two hours east, as another system on the device would): the drifter then
// shows the system clock two hours ahead.
TEST(SimulatedNodes, AnRtcWrittenInLocalTime) {
  if (std::string(HWCLOCK_PROGRAM).empty()) GTEST_SKIP() << "hwclock (util-linux-extra) missing";
  if (!std::string(TOOL_EMULATOR).empty()) GTEST_SKIP() << "hwclock runs natively only";
  sim_env env = make_sim("clock virtual start=1700000000 step=0.00001\nrtc $D\n");
  tool_options options;
  options.sim_config = env.config;
  options.env = {"TZ=XST-2"};
  tool_result r = run_tool("/usr/bin/setpriv",
                           {"--bounding-set=-sys_time", "--", HWCLOCK_PROGRAM, "--systohc",
                            "--localtime", "--noadjfile", "--rtc=" + env.drifter},
                           options);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<rtc_set> sets = env.sets();
  ASSERT_EQ(sets.size(), 1u) << env.log();
  EXPECT_NEAR(static_cast<double>(sets[0].value) - std::atof(sets[0].wall.c_str()), 7200.0, 1.0)
      << env.log();
}

double rtc_reading(const sim_env &env, const std::string &path) {
  return std::atof(run_under(env, DEVSIMCTL_BIN, {"rtc", path}).out.c_str());
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Every call on a configured node with no file behind it: a character device
// of the model's number, there, readable and writable, not executable. The
// probe's descriptor calls run on the node it opened.
TEST(SimulatedNodes, ShowAsCharacterDevicesThroughEveryCall) {
  sim_env env =
      make_sim("clock virtual\nrtc $D\nrtc $M\nfb " + std::string("/dev/sim-fb0") + " 16x8 $F\n");
  ASSERT_FALSE(file_exists(env.master));
  struct node_case {
    std::string path;
    std::string rdev;
  };
  const node_case cases[] = {
      {env.drifter, "254:0"}, {env.master, "254:1"}, {"/dev/sim-fb0", "29:0"}};
  for (const node_case &c : cases) {
    std::map<std::string, std::string> seen = probe_node(env, c.path);
    const char *with_record[] = {"default-stat",  "default-lstat",         "default-fstatat",
                                 "default-fstat", "default-fstatat-empty", "statx"};
    for (const char *call : with_record)
      EXPECT_EQ(seen[call], "rc=0 type=chr rdev=" + c.rdev + " mode=600") << c.path << " " << call;
    EXPECT_EQ(seen["access-F"], "rc=0") << c.path;
    EXPECT_EQ(seen["access-RW"], "rc=0") << c.path;
    EXPECT_EQ(seen["faccessat-RW"], "rc=0") << c.path;
    EXPECT_EQ(seen["euidaccess-RW"], "rc=0") << c.path;
    EXPECT_EQ(seen["access-X"], "rc=-1 errno=EACCES") << c.path;
    // The entry points of other record layouts: where the layout is not
    // this build's (32-bit targets), only that the call succeeded.
    const char *versioned[] = {"stat",     "stat64",     "lstat",     "lstat64",   "fstat",
                               "fstat64",  "fstatat",    "fstatat64", "__xstat",   "__xstat64",
                               "__lxstat", "__lxstat64", "__fxstat",  "__fxstat64"};
    for (const char *call : versioned) {
      if (!seen.count(call)) continue;  // not in this C library
      if (sizeof(void *) == 8)
        EXPECT_EQ(seen[call], "rc=0 type=chr rdev=" + c.rdev + " mode=600")
            << c.path << " " << call;
      else
        EXPECT_EQ(seen[call].substr(0, 4), "rc=0") << c.path << " " << call;
    }
  }
  EXPECT_NE(env.last_calls().find("access="), std::string::npos) << env.last_calls();
}

// A node whose opens have run out (unplugged) is absent to every call; a
// path that is not configured is the host's, file or none.
TEST(SimulatedNodes, AbsentWhenGoneAndTheHostsOtherwise) {
  sim_env env = make_sim("clock virtual\nrtc $M vanish_after_opens=0\n");
  std::map<std::string, std::string> gone = probe_node(env, env.master);
  for (const char *call : {"default-stat", "default-lstat", "default-fstatat", "access-F",
                           "faccessat-RW", "euidaccess-RW"})
    EXPECT_EQ(gone[call], "rc=-1 errno=ENOENT") << call;
  EXPECT_EQ(gone["statx"], "rc=-1 errno=ENOENT");

  std::string plain = env.path("plain-file");
  FILE *f = fopen(plain.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  std::map<std::string, std::string> host = probe_node(env, plain);
  EXPECT_EQ(host["default-stat"].substr(0, 13), "rc=0 type=reg");
  EXPECT_EQ(host["access-X"], "rc=-1 errno=EACCES");
  std::map<std::string, std::string> none = probe_node(env, env.path("nothing-here"));
  EXPECT_EQ(none["default-stat"], "rc=-1 errno=ENOENT");
  EXPECT_EQ(none["access-F"], "rc=-1 errno=ENOENT");
}

// Unplugged, a node is gone for every later process (opens and the status
// calls alike) while its time runs on; plugged in again it shows that time.
TEST(SimulatedNodes, UnpluggedAndPluggedInAgain) {
  sim_env env = make_sim("clock virtual start=1700000000\nrtc $M\n");
  tool_result r = run_under(env, DEVSIMCTL_BIN, {"unplug", env.master});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(probe_node(env, env.master)["access-F"], "rc=-1 errno=ENOENT");
  tool_result read = env.run({"-print", env.master});
  EXPECT_NE(read.err.find("Error accessing RTC device"), std::string::npos) << read.err;
  EXPECT_FALSE(env.log_lines("open-rejected " + env.master).empty()) << env.log();
  ASSERT_EQ(run_under(env, DEVSIMCTL_BIN, {"advance", "100"}).status, 0);
  ASSERT_EQ(run_under(env, DEVSIMCTL_BIN, {"plug", env.master}).status, 0);
  EXPECT_EQ(probe_node(env, env.master)["default-stat"], "rc=0 type=chr rdev=254:0 mode=600");
  EXPECT_NEAR(rtc_reading(env, env.master), 1700000100.0, 0.01);
  EXPECT_FALSE(env.log_lines("unplug " + env.master + " at true time").empty()) << env.log();
  r = run_under(env, DEVSIMCTL_BIN, {"unplug", "/dev/none"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "devsimctl: no simulated RTC /dev/none\n");
}

// hwclock, which looks at its device before it opens it, reads a node that
// has no file behind it.
TEST(SimulatedNodes, HwclockFindsANodeWithNoFileBehindIt) {
  if (std::string(HWCLOCK_PROGRAM).empty()) GTEST_SKIP() << "hwclock (util-linux-extra) missing";
  if (!std::string(TOOL_EMULATOR).empty()) GTEST_SKIP() << "hwclock runs natively only";
  sim_env env =
      make_sim("clock virtual start=1700000000.25 step=0.00001\nrtc $M time=1800000000\n");
  ASSERT_FALSE(file_exists(env.master));
  tool_result r = run_without_clock_rights(
      env, {HWCLOCK_PROGRAM, "--show", "--utc", "--noadjfile", "-f", env.master});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 19), "2027-01-15 07:59:59") << r.out;
}

// Switched off for a day: a clock with an off rate runs at it, one that
// stands still (a flat coin cell) stands still, one without runs at its rate;
// switched on again each is back at its own rate.
TEST(SimulatedPower, ClocksRunAtTheirOffRateWhileTheDeviceIsOff) {
  sim_env env = make_sim(
      "clock virtual start=1700000000\nrtc $D rate=3 off_rate=1\nrtc $M rate=2 off_rate=-86400\n"
      "rtc " +
      std::string("/dev/sim-rtc2") + " rate=2\n");
  tool_result off = run_under(env, DEVSIMCTL_BIN, {"off", "86400"});
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out, "true=1700086400.000000 system=1700086400.000000\n");
  EXPECT_NEAR(rtc_reading(env, env.drifter), 1700086401.0, 1e-6);
  EXPECT_NEAR(rtc_reading(env, env.master), 1700000000.0, 1e-6);
  EXPECT_NEAR(rtc_reading(env, "/dev/sim-rtc2"), 1700086402.0, 1e-6);
  ASSERT_EQ(run_under(env, DEVSIMCTL_BIN, {"advance", "86400"}).status, 0);
  EXPECT_NEAR(rtc_reading(env, env.drifter), 1700172804.0, 1e-6);
  EXPECT_NEAR(rtc_reading(env, env.master), 1700086402.0, 1e-6);
  EXPECT_NE(env.log().find("off 86400.000000 to true time 1700086400.000000"), std::string::npos)
      << env.log();
}

TEST(SimulatedPower, OffRatesAndTheOffCommandRefuseWhatTheyCannotDo) {
  sim_env bad = make_sim("clock virtual\nrtc $D off_rate=-86400.5\n");
  tool_result r = run_under(bad, DEVSIMCTL_BIN, {"now"});
  EXPECT_EQ(r.status, 125);
  EXPECT_NE(r.err.find("off_rate=-86400.5 is not a drift in seconds a day from -86400"),
            std::string::npos)
      << r.err;
  sim_env env = make_sim("clock virtual\nrtc $D off_rate=1\n");
  r = run_under(env, DEVSIMCTL_BIN, {"off", "-1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "devsimctl: off: -1 is not a number of seconds\n");
  sim_env real = make_sim("clock real\nrtc $D off_rate=1\n");
  r = run_under(real, DEVSIMCTL_BIN, {"off", "10"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "devsimctl: off: the clock is real, not virtual\n");
}

// A suspend of a day measured by a drifter 864 s a day fast: the system clock
// and CLOCK_BOOTTIME come back 864 s ahead (the whole seconds the drifter
// counted, 87264 s for 86400), the monotonic clocks stand still; measured by the kernel's own
// count (no RTC named) they come back right.
TEST(SimulatedPower, SuspendMeasuredByAPersistentClock) {
  sim_env env = make_sim("clock virtual start=1700000000\nrtc $D rate=864 phase=0.5\n");
  tool_result r = run_under(env, DEVSIMCTL_BIN, {"suspend", "86400", "rtc:" + env.drifter});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "true=1700086400.000000 system=1700087264.000000 monotonic=1000.000000 "
            "boottime=88264.000000 raw=1000.000000 freq=0.000000 slew=0.000000 status=0x40\n");
  EXPECT_NE(env.log().find(
                "suspend 86400.000000 to true time 1700086400.000000 measured=87264.000000 by "),
            std::string::npos)
      << env.log();
  r = run_under(env, DEVSIMCTL_BIN, {"suspend", "100"});
  EXPECT_EQ(r.out.substr(0, 54), "true=1700086500.000000 system=1700087364.000000 monoto");
  r = run_under(env, DEVSIMCTL_BIN, {"suspend", "10", "/dev/rtc0"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "devsimctl: suspend: /dev/rtc0 is not rtc:PATH\n");
  r = run_under(env, DEVSIMCTL_BIN, {"suspend", "10", "rtc:/dev/none"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "devsimctl: suspend: no simulated RTC /dev/none\n");
}

}  // namespace
