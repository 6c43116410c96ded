// The behaviour chosen where the tool's description left a choice open or
// had a fault: each one end to end.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "sim_env.h"

namespace {

std::vector<std::string> folder_entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

tool_options with_env(const std::vector<std::string> &env) {
  tool_options o;
  o.env = env;
  return o;
}

tool_options stdin_closed() {
  tool_options o;
  o.close_stdin = true;
  return o;
}

const char *kSyncClocks =
    "clock virtual start=1700000000.25 step=0.00001\n"
    "rtc $D time=1600000000\n"
    "rtc $M\n";

// a. 64-bit time: clocks, sync time and time since sync beyond January 2038,
// and the sync time read with the prefix rules of %li (0xF4865700 is
// 4102444800, 2100-01-01).
TEST(Decisions, A_TimesBeyond2038) {
  sim_env env = make_sim("clock virtual start=4102444799.5 step=0.00001\nrtc $D\nrtc $M\n");
  write_file(env.path("state"), "0.5 4102444700 0.0\n");
  tool_result r = env.run({"-update", "-r", env.path("state"), env.drifter, env.master});
  EXPECT_EQ(r.out,
            "current time = 4102444800, time since sync = 100, diff = 0.000000, drift = 0.000000\n"
            "Est drift is 0.000000 seconds per day\n");

  write_file(env.path("state"), "0.0 0xF4865700 0.0\n");
  r = env.run({"-adjust", "-print", "-r", env.path("state"), "-w", env.path("out"), env.drifter,
               env.master});
  EXPECT_EQ(r.status, 0);
  auto sets = env.sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].value, 4102444802);
  EXPECT_EQ(r.out.substr(0, 25), "Fri Jan  1 00:00:02 2100\n");
  EXPECT_EQ(read_file(env.path("out")), "0.000000 4102444800 0.000000\n");
}

// b. RTCs hold UTC: the results are the same in every local time zone.
class DecisionB : public testing::TestWithParam<const char *> {};

TEST_P(DecisionB, ResultsDoNotDependOnTheLocalZone) {
  std::vector<std::string> zone = {std::string("TZ=") + GetParam()};
  sim_env env = make_sim(
      "clock virtual start=1700431999.5 step=0.000001\nrtc $D\nrtc $M phase=0.127766\n");
  write_file(env.path("state"), "26.500000 1700000000 0.481234\n");
  tool_result r = env.run({"-r", env.path("state"), "-w", env.path("state"), "-update", "-adjust",
                           env.drifter, env.master},
                          with_env(zone));
  EXPECT_EQ(r.out,
            "current time = 1700432000, time since sync = 432000, diff = 0.353468, drift = 0.070694\n"
            "Est drift is 0.070694 seconds per day\n"
            "Sun Nov 19 22:13:21 2023\n");
  auto sets = env.sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].value, 1700432001);
}

INSTANTIATE_TEST_SUITE_P(Decisions, DecisionB,
                         testing::Values("UTC0", "EST5EDT,M3.2.0,M11.1.0", "JST-9",
                                         "NZST-12NZDT,M9.5.0,M4.1.0/3"));

// c. With standard input closed the first node opens as descriptor 0, which
// is a good descriptor.
TEST(Decisions, C_DescriptorZeroIsGood) {
  sim_env env = make_sim(kSyncClocks);
  tool_result r = env.run({"-print", env.drifter, env.master}, stdin_closed());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Sun Sep 13 12:26:41 2020\nTue Nov 14 22:13:22 2023\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(env.log().find("open " + env.drifter + " ro fd=0"), std::string::npos) << env.log();
}

// The same for the set: the drifter opened read-write as descriptor 0 is set.
TEST(Decisions, C_DescriptorZeroIsGoodForTheSet) {
  sim_env env = make_sim(kSyncClocks);
  tool_result r = env.run({"-sync", "-r", env.path("none"), env.drifter, env.master}, stdin_closed());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(env.log().find("open " + env.drifter + " rw fd=0"), std::string::npos) << env.log();
  auto sets = env.sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].value, 1700000001);
}

// d. A clock that does not tick ends the wait after 2 seconds with a message;
// callers report a failed read. That the 2 seconds are the monotonic clock's,
// not the settable wall clock's, is shown where the wall clock is stepped
// during the wait (tests/reliability, WallClockStep).
TEST(Decisions, D_ClockThatNeverTicksEndsTheMeasurement) {
  sim_env env = make_sim("clock virtual start=1700000000 step=0.00001\nrtc $D fail=tick\nrtc $M\n");
  tool_result r = env.run({"-diff", env.drifter, env.master});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "RTC device " + env.drifter + " did not tick within 2 seconds\nError -1 reading " +
                       env.drifter + "\n");
  // The wait lasted two seconds of virtual time, not more.
  std::string state = read_file(env.config + ".state");
  long long now = 0;
  ASSERT_EQ(sscanf(state.c_str(), "now %lld", &now), 1);
  EXPECT_GE(now, 1700000002000000000LL);
  EXPECT_LT(now, 1700000002001000000LL);
}

TEST(Decisions, D_ClockThatStopsIsReportedInPrint) {
  sim_env env = make_sim(
      "clock virtual start=1700000000.25 step=0.00001\nrtc $D time=1600000000\nrtc $M stop_after=5\n");
  tool_result r = env.run({"-print", env.drifter, env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Sun Sep 13 12:26:41 2020\n");
  EXPECT_EQ(r.err, "RTC device " + env.master + " did not tick within 2 seconds\nError -1 reading " +
                       env.master + "\n");
}

// e. A failed read in -print: "Error %i reading %s", no time for that clock,
// the other clock still printed, status 0.
TEST(Decisions, E_PrintReportsAFailedRead) {
  sim_env env = make_sim(std::string(kSyncClocks) + "rtc $D.bad fail=read\nrtc $D.gone fail=open\n");
  tool_result r = env.run({"-print", env.drifter + ".bad", env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Tue Nov 14 22:13:21 2023\n");
  EXPECT_EQ(r.err, "Error -1 reading " + env.drifter + ".bad\n");

  r = env.run({"-print", env.drifter + ".gone", env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Tue Nov 14 22:13:22 2023\n");
  EXPECT_EQ(r.err, "Error accessing RTC device " + env.drifter + ".gone\nError -1 reading " +
                       env.drifter + ".gone\n");
}

// f. A master that cannot be read in -sync, a source that cannot be read in
// -adjust: reported, nothing set, nothing saved, status 1.
TEST(Decisions, F_SyncWithUnreadableMasterSetsAndSavesNothing) {
  sim_env env = make_sim("clock virtual start=1700000000.25 step=0.00001\nrtc $D\nrtc $M fail=read\n");
  tool_result r = env.run({"-sync", "-print", "-r", env.path("none"), "-w", env.path("out"),
                           env.drifter, env.master});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error -1 reading " + env.master + "\n");
  EXPECT_TRUE(env.sets().empty());
  EXPECT_EQ(env.opens(env.drifter), 0);
  EXPECT_EQ(folder_entries(env.dir), (std::vector<std::string>{"devsim.conf", "devsim.conf.log",
                                                               "devsim.conf.state"}));
}

TEST(Decisions, F_AdjustWithUnreadableSourceSetsAndSavesNothing) {
  sim_env env = make_sim("clock virtual start=1700000000.25 step=0.00001\nrtc $D\nrtc $M fail=open\n");
  write_file(env.path("state"), "0.5 1600000000 0.0\n");
  tool_result r = env.run({"-adjust", "-r", env.path("state"), "-w", env.path("out"), env.drifter,
                           env.master});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error accessing RTC device " + env.master + "\nError -1 reading " + env.master + "\n");
  EXPECT_EQ(env.opens(env.drifter), 0);
  EXPECT_EQ(read_file(env.path("out")), "");
}

// g. A read file that gives no value: -sync saves the run's initial drift 26.5.
TEST(Decisions, G_SyncAfterALoadThatReadNothingSavesTheInitialDrift) {
  sim_env env = make_sim(kSyncClocks);
  write_file(env.path("state"), "no numbers here\n");
  env.run({"-sync", "-r", env.path("state"), "-w", env.path("out"), env.drifter, env.master});
  EXPECT_EQ(read_file(env.path("out")), "26.500000 1700000002 0.500000\n");
}

// h. Values that are not finite numbers do not load.
TEST(Decisions, H_NonFiniteStateDoesNotLoad) {
  for (const char *content : {"nan 1700000000 0.1\n", "inf 1700000000\n", "1.0 1700000000 nan\n"}) {
    sim_env env = make_sim(kSyncClocks);
    write_file(env.path("state"), content);
    tool_result r = env.run({"-update", "-adjust", "-r", env.path("state"), "-w", env.path("out"),
                             env.drifter, env.master});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << content;
    EXPECT_EQ(env.opens(env.master) + env.opens(env.drifter), 0) << content;
    EXPECT_EQ(read_file(env.path("out")), "");
    // -sync keeps the drift it holds: the initial one.
    env.run({"-sync", "-r", env.path("state"), "-w", env.path("out"), env.drifter, env.master});
    EXPECT_EQ(read_file(env.path("out")).substr(0, 10), "26.500000 ") << content;
  }
}

// i. The save replaces the file whole: through a symbolic link, with the old
// permission bits, leaving no temporary file.
TEST(Decisions, I_SaveReplacesTheFileAtomically) {
  sim_env env = make_sim(kSyncClocks);
  ASSERT_EQ(mkdir(env.path("etc").c_str(), 0755), 0);
  std::string real = env.path("etc/rtcsync");
  write_file(real, "1.000000 1 0.000000\n");
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(real.c_str(), &before), 0);
  ASSERT_EQ(symlink("etc/rtcsync", env.path("link").c_str()), 0);
  tool_result r = env.run({"-sync", "-r", env.path("link"), "-w", env.path("link"), env.drifter,
                           env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(real), "1.000000 1700000002 0.500000\n");
  struct stat st;
  ASSERT_EQ(lstat(env.path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A new file took the old one's name: a rewrite in place keeps the inode.
  EXPECT_NE(st.st_ino, before.st_ino) << "the file was rewritten in place, not replaced";
  EXPECT_EQ(folder_entries(env.path("etc")), std::vector<std::string>{"rtcsync"});
}

// j. -adjust never writes a time an RTC cannot hold.
struct range_case {
  const char *name;
  const char *state;
};

void PrintTo(const range_case &c, std::ostream *os) { *os << c.name; }

class DecisionJ : public testing::TestWithParam<range_case> {};

TEST_P(DecisionJ, TimeOutsideWhatAnRtcHoldsIsNotWritten) {
  sim_env env = make_sim("clock virtual start=1700086399.5 step=0.00001\nrtc $D\nrtc $M\n");
  write_file(env.path("state"), GetParam().state);
  tool_result r = env.run({"-adjust", "-r", env.path("state"), "-w", env.path("out"), env.drifter,
                           env.master});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Adjusted time lies outside 1970-01-01 to 9999-12-31; " + env.drifter + " not set\n");
  EXPECT_TRUE(env.sets().empty());
  EXPECT_EQ(env.opens(env.drifter), 0);
  EXPECT_EQ(read_file(env.path("out")), "");
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, DecisionJ,
    testing::Values(
        // Rates just outside the dead band: the quotient is near 7.5e11 seconds.
        range_case{"after_9999", "-86399.990000 1700000000 0.0\n"},
        range_case{"before_1970", "-86400.010000 1700000000 0.0\n"},
        // A quotient beyond the 64-bit range saturates; the sum does not fit.
        range_case{"quotient_beyond_64_bits", "-86399.991300 -9000000000000000000 0.0\n"},
        range_case{"difference_beyond_64_bits", "-86399.991300 -9223372036854775807 0.0\n"},
        range_case{"late_sync_time", "1.0 9223372036854775807 0.0\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// k. print_rtc_time for a year the asctime form cannot hold: the fields as numbers.
TEST(Decisions, K_PrintFallsBackToNumbersBeyondYear9999) {
  sim_env env = make_sim(
      "clock virtual start=1700000000.25 step=0.00001\nrtc $D time=253402300799\nrtc $M\n");
  tool_result r = env.run({"-print", env.drifter});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "sec=0 min=0 hour=0 mday=1 mon=0 year=8100 wday=6 yday=0 isdst=0\n");
}

}  // namespace
