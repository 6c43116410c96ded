// status end to end: the configured clocks and whether each is there, the
// measurements the drift rests on, in words that read naturally.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e_support.h"
#include "keeper_state.h"

namespace {

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

TEST(StatusClocks, EachConfiguredClockAndWhetherItIsThere) {
  keeper_device d = make_keeper_device(kDevice);
  tool_result r = d.keeper("status");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "drifter: " + d.env.drifter + ", there\n")) << r.out;
  EXPECT_TRUE(has(r.out, "master: " + d.env.master + ", there; never seen\n")) << r.out;
  unplug_master(d);
  r = d.keeper("status");
  EXPECT_TRUE(has(r.out, "master: " + d.env.master + ", not there; never seen\n")) << r.out;
  // A mistyped drifter: a folder, not one of the simulated nodes.
  const std::string mistyped = d.env.path("rtc-folder");
  ASSERT_EQ(mkdir(mistyped.c_str(), 0700), 0);
  write_file(d.conf, "DRIFTER=" + mistyped + "\nMASTER=" + d.env.master + "\nSTATE=" + d.state +
                         "\nRUN_DIR=" + d.run_dir + "\n");
  r = d.keeper("status");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "drifter: " + mistyped + ", not an RTC\n")) << r.out;
  EXPECT_TRUE(d.env.sets().empty());
}

TEST(StatusHistory, EveryMeasurementWithItsSegment) {
  keeper_device d = make_keeper_device(kDevice);
  measure_for_hours(d, 2);
  tool_result r = d.keeper("status");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(has(r.out, "measurements (3):\n  segment 0\n")) << r.out;
  std::string listing = r.out.substr(r.out.find("measurements (3):"));
  // The first point has nothing before it; the others say how long after it
  // they came.
  EXPECT_TRUE(has(listing, "    2023-11-14 22:13:2")) << listing;
  EXPECT_TRUE(has(listing, " s ahead\n    2023-11-14 23:13:2")) << listing;
  EXPECT_TRUE(has(listing, " s ahead, 1.0 h later")) << listing;
  EXPECT_FALSE(has(listing, "behind")) << listing;
}

TEST(StatusHistory, ADrifterBehindIsBehindAndANewPointIsJustNow) {
  keeper_device d = make_keeper_device(
      "clock virtual start=1700000000 step=0.001\n"
      "rtc $D rate=-2.5 time=1700000000 phase=-0.3\n"
      "rtc $M\n");
  measure_for_hours(d, 1);
  tool_result r = d.keeper("status");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, ", just now by the system clock; the drifter was 0.40")) << r.out;
  EXPECT_TRUE(has(r.out, " s behind\n")) << r.out;
  EXPECT_FALSE(has(r.out, "-0")) << r.out;
  EXPECT_TRUE(has(r.out, "measurements (2):")) << r.out;
  EXPECT_FALSE(has(r.out.substr(r.out.find("measurements")), "ahead")) << r.out;
}

TEST(StatusHistory, ASegmentOfOnePointIsSaidToGiveNoDrift) {
  // A drifter 5 s ahead is written at the first boot: its first point stands
  // alone in its segment.
  keeper_device d = make_keeper_device(
      "clock virtual start=1700000000 step=0.001\n"
      "rtc $D rate=2.5 time=1700000005 phase=0.3\n"
      "rtc $M\n");
  measure_for_hours(d, 1);
  tool_result r = d.keeper("status");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "  segment 0 (one point: no drift from it)\n    2023-11-14 22:13:2"))
      << r.out;
  EXPECT_TRUE(has(r.out, "UTC, 5.299500 s ahead\n")) << r.out;
  EXPECT_TRUE(has(r.out, "  segment 1\n")) << r.out;
}

// An offset is said as it is printed: one that rounds to nothing is never
// "-0.000000" nor "behind" (a drift of 0 taken from /etc/adjtime gives -0.0).
TEST(StatusHistory, AnOffsetReadsAsPrinted) {
  struct offset_case {
    double offset;
    const char *says;
  };
  const offset_case cases[] = {
      {-0.0, "0.000000 s ahead"},        {0.0, "0.000000 s ahead"},
      {-0.0000004, "0.000000 s ahead"},  {0.0000004, "0.000000 s ahead"},
      {-0.0000006, "0.000001 s behind"}, {0.0000006, "0.000001 s ahead"},
      {-0.25, "0.250000 s behind"},      {1.5, "1.500000 s ahead"},
  };
  keeper_device d = make_keeper_device(kDevice);
  measure_for_hours(d, 1);
  keeper_state s = read_keeper_state(d);
  ASSERT_EQ(s.history.count, 2);
  for (const offset_case &c : cases) {
    SCOPED_TRACE(c.says);
    s.history.points[0].offset = c.offset;
    s.history.points[1].offset = c.offset;
    ASSERT_EQ(save_keeper_state(d.state_keeper().c_str(), &s), 0);
    tool_result r = d.keeper("status");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "; the drifter was " + std::string(c.says) + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, " UTC, " + std::string(c.says) + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, " UTC, " + std::string(c.says) + ", 1.0 h later")) << r.out;
    EXPECT_FALSE(has(r.out, "-0.000000")) << r.out;
  }
}

}  // namespace
