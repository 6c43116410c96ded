// Power loss at every step of the keeper's saves: the keeper is killed
// (SIGKILL) at every system-call boundary from its first new file in the
// state folder on, one trial per boundary. After each trial both state files
// are whole (the old content or the new), and the next boot without the
// master either reckons right or takes the drifter as it is: never by a
// wrong amount.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>

#include "e2e_support.h"
#include "sync_state.h"

namespace {

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

struct loss_case {
  const char *name;
  const char *clocks;
  int hours_before;     // measured before the step that is cut
  const char *action;   // the step that is cut
  double drifter_rate;  // seconds a day it gains
};

void PrintTo(const loss_case &c, std::ostream *os) { *os << c.name; }

class PowerLoss : public ::testing::TestWithParam<loss_case> {
 protected:
  keeper_device prepare() {
    const loss_case &c = GetParam();
    keeper_device d = make_keeper_device(c.clocks);
    if (c.hours_before >= 0) measure_for_hours(d, c.hours_before);
    advance(d, 3600);
    if (std::string(c.action) == "boot") boot(d);
    return d;
  }

  // The system clock's error after a boot without the master a day later.
  double next_boot_error(const keeper_device &d, tool_result *out) {
    advance(d, 86400);
    unplug_master(d);
    boot(d);
    tool_result r = d.keeper("boot");
    if (out) *out = r;
    if (has(r.err, "no vouched sync")) {
      // The mark before a write stood: the drifter as it is, and said so.
      EXPECT_EQ(r.status, 3) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
    }
    return system_error(d);
  }

  // What the drifter will show off true time at the next boot, a day on.
  double drifter_offset_after_a_day(const keeper_device &d) {
    double shown = std::stod(devsimctl(d.env, {"rtc", d.env.drifter}));
    double rate = GetParam().drifter_rate;
    return shown - clocks_now(d.env).true_time + rate;
  }

  tool_result run_stopped(const keeper_device &d, const std::vector<std::string> &mode) {
    std::vector<std::string> args = {"--dir", d.state_dir};
    args.insert(args.end(), mode.begin(), mode.end());
    args.insert(args.end(), {"--", "/usr/bin/setpriv", "--bounding-set=-sys_time", "--",
                             keeper_path(), "-c", d.conf, GetParam().action});
    tool_options options;
    options.env = {"TZ=UTC"};
    return d.env.run_program(SYSCALL_STOP_BIN, args, options);
  }
};

TEST_P(PowerLoss, EveryKillPointLeavesWholeStateThatMovesNoClockWrongly) {
  if (!*SYSCALL_STOP_BIN) GTEST_SKIP() << "the stopper traces native programs only";
  keeper_device d = prepare();
  const std::string old_keeper = read_file(d.state_keeper());
  tool_result reference = run_stopped(d, {"--count"});
  if (reference.status == 125) GTEST_SKIP() << reference.err;
  ASSERT_EQ(reference.status, 0) << reference.err;
  long stops = -1;
  size_t at = reference.err.rfind("stops ");
  ASSERT_NE(at, std::string::npos) << reference.err;
  stops = strtol(reference.err.c_str() + at + 6, nullptr, 10);
  ASSERT_GT(stops, 0);
  const std::string new_keeper = read_file(d.state_keeper());
  ASSERT_NE(new_keeper, old_keeper);
  const double uncut_error = next_boot_error(d, nullptr);

  int old_kept = 0, new_found = 0, mark_found = 0;
  for (long k = 0; k < stops; ++k) {
    SCOPED_TRACE("kill at stop " + std::to_string(k) + " of " + std::to_string(stops));
    keeper_device t = prepare();
    tool_result killed = run_stopped(t, {"--kill-at", std::to_string(k)});
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    std::string text = read_file(t.state_keeper());
    if (text == old_keeper) {
      ++old_kept;
    } else if (text == new_keeper) {
      ++new_found;
    } else {
      // Only the mark before a drifter write may stand between the two.
      keeper_state s;
      state_refusals refused;
      ASSERT_EQ(parse_keeper_state(text.c_str(), &s, &refused), parse_ok) << "torn: " << text;
      ASSERT_FALSE(s.drifter_known) << text;
      ++mark_found;
    }
    epoch_seconds sync_time = 0;
    double drift = 0, offset = 0;
    // clockdrift's file: not there yet (a first boot), or a whole line.
    if (access(t.state.c_str(), F_OK) == 0) {
      EXPECT_EQ(load_sync_state(t.state.c_str(), &sync_time, &drift, &offset), 0)
          << read_file(t.state);
    }
    // The next boot without the master: as right as after the uncut step,
    // or the drifter as it is (and said so).
    tool_result next;
    double drifter_off = drifter_offset_after_a_day(t);
    double error = next_boot_error(t, &next);
    if (has(next.err, "no vouched sync")) {
      // Taken as it is: exactly what the drifter shows, nothing reckoned.
      EXPECT_NEAR(error, drifter_off, 0.01) << next.err;
    } else {
      EXPECT_NEAR(error, uncut_error, 0.05) << next.err;
    }
    // No temporary file is left behind by the next save.
    for (const std::string &name : folder_entries(t.state_dir))
      EXPECT_TRUE(name == "rtcsync" || name == "rtcsync.keeper") << name;
  }
  printf("%s: %ld kill points, old state kept %d, new found %d, write mark found %d\n",
         GetParam().name, stops, old_kept, new_found, mark_found);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PowerLoss,
    ::testing::Values(loss_case{"periodic_measurement", kDevice, 7, "periodic", 2.5},
                      loss_case{"first_boot_with_a_drifter_write",
                                "clock virtual start=1700000000 step=0.001\n"
                                "rtc $D rate=2.5 time=1700000100 phase=0.3\nrtc $M\n",
                                -1, "boot", 2.5},
                      // The drifter leaves the write bound at this step (2.13 s
                      // after 8 h), its course known: the mark must come first.
                      loss_case{"periodic_drifter_write_on_its_course",
                                "clock virtual start=1700000000 step=0.001\n"
                                "rtc $D rate=5.5 time=1700000000 phase=0.3\nrtc $M\n",
                                7, "periodic", 5.5}),
    [](const ::testing::TestParamInfo<loss_case> &info) { return std::string(info.param.name); });

}  // namespace
