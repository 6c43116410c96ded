// A set of the system clock that does not take: the kernel answers success
// and the clock stays where it was (a kernel that drops the set) or lands
// elsewhere (a second writer racing it). The keeper reads its set back: it
// says which clock is off and by how much, ends with a failure, and keeps
// no claim of a clock it did not set; the next run, the fault gone, sets it
// right again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "decide.h"
#include "e2e_support.h"

namespace {

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

std::string device_with(const char *clock_keys) {
  return std::string("clock virtual start=1700000000 step=0.001 ") + clock_keys +
         "\nrtc $D rate=2.5 time=1700000000 phase=0.3\nrtc $M\n";
}

// The figure of "... reads S s off what was set", or NAN without one.
double readback_figure(const std::string &err, const std::string &source) {
  std::string lead = "the system clock set from " + source + " reads ";
  size_t at = err.find(lead);
  if (at == std::string::npos) return NAN;
  std::string rest = err.substr(at + lead.size());
  if (!has(rest.substr(0, rest.find('\n')), " s off what was set; it is not believed")) return NAN;
  return std::strtod(rest.c_str(), nullptr);
}

struct set_case {
  const char *name;
  const char *fault;  // the clock line's keys for the run that is cut
  int hours_before;   // measured before (-1: the run is the first boot)
  bool boot;          // the run is a boot with the master (else a periodic step)
  double stays_off;   // the system clock's error after it (NAN: at 1970, as booted)
};

void PrintTo(const set_case &c, std::ostream *os) { *os << c.name; }

class SystemSetNotTaken : public ::testing::TestWithParam<set_case> {};

TEST_P(SystemSetNotTaken, IsReportedAndClaimsNothingUntilASetTakes) {
  const set_case &c = GetParam();
  keeper_device d = make_keeper_device(device_with(""));
  if (c.hours_before >= 0) measure_for_hours(d, c.hours_before);
  keeper_state before = {};
  if (c.hours_before >= 0) before = read_keeper_state(d);
  advance(d, 3600);
  if (c.boot) {
    boot(d);
  } else {
    // Something else stepped the clock: the periodic step steps it back.
    devsimctl(d.env, {"step-system", "50"});
  }
  rewrite_config(d.env, device_with(c.fault));
  const double run_at = clocks_now(d.env).true_time;
  tool_result r = d.keeper(c.boot ? "boot" : "periodic");
  EXPECT_EQ(r.status, exit_failed) << r.err;
  const double off = system_error(d);
  if (std::isnan(c.stays_off)) {
    EXPECT_LT(clocks_now(d.env).system, 1e6) << "the clock moved from 1970";
  } else {
    EXPECT_NEAR(off, c.stays_off, 0.01);
  }
  // The message names the clock, where it was set from, and how far off it
  // reads: the clock's error as it stands.
  double figure = readback_figure(r.err, d.env.master);
  ASSERT_FALSE(std::isnan(figure)) << r.err;
  EXPECT_NEAR(figure, off, 0.05) << r.err;
  EXPECT_FALSE(has(r.err, "system clock stepped")) << r.err;
  EXPECT_FALSE(has(r.err, "system clock set from " + d.env.master + " (the master): it was right"))
      << r.err;

  // What is saved holds the master's measurement and nothing of the clock
  // that was not set: no claim of the system clock, nothing known later than
  // the true time of the run.
  keeper_state s = read_keeper_state(d);
  EXPECT_EQ(s.anchor.kind, anchor_none);
  EXPECT_LE(s.certain_at, run_at + 1.0);
  ASSERT_EQ(s.history.count, before.history.count + 1);
  const drift_point &newest = s.history.points[s.history.count - 1];
  EXPECT_NEAR(newest.at, run_at, 1.0);
  // 0.3 s ahead at the start, 2.5 s a day since.
  EXPECT_NEAR(newest.offset, 0.3 + 2.5 * (run_at - 1700000000.0) / 86400.0, 0.01);

  // The fault gone, the next step sets the clock and believes it again.
  rewrite_config(d.env, device_with(""));
  advance(d, 3600);
  tool_result next = d.keeper("periodic");
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(has(next.err, "system clock stepped")) << next.err;
  EXPECT_NEAR(system_error(d), 0.0, 0.01);
  keeper_state after = read_keeper_state(d);
  EXPECT_EQ(after.anchor.kind, anchor_master);
  EXPECT_LE(after.certain_at, clocks_now(d.env).true_time);
  // And it holds: an hour on, nothing to correct beyond the drift of an hour.
  advance(d, 3600);
  tool_result later = d.keeper("periodic");
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_NEAR(system_error(d), 0.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SystemSetNotTaken,
    ::testing::Values(
        set_case{"first_boot_ignored", "system_set=ignored", -1, true, NAN},
        set_case{"boot_after_hours_wrong", "system_set=wrong system_set_by=30", 5, true, 30.0},
        set_case{"periodic_ignored", "system_set=ignored", 5, false, 50.0},
        set_case{"periodic_wrong", "system_set=wrong system_set_by=-20", 5, false, -20.0}),
    [](const ::testing::TestParamInfo<set_case> &info) { return std::string(info.param.name); });

}  // namespace
