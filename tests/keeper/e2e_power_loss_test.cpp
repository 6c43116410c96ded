// Power loss at every step of the keeper's saves: the keeper is killed
// (SIGKILL) at every system-call boundary from its first new file in the
// state folder on, one trial per boundary, the drifter's write among them
// (the simulator marks it with a call of its own right before and right
// after). After each trial both state files are whole (the old content, the
// new, or the mark saved before a drifter write), and the next boot without
// the master either reckons right or, where the state does not know the
// drifter's course, takes the drifter as it is: never by a wrong amount.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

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
  double idle_before;   // seconds between the last step and the one that is cut
  const char *action;   // the step that is cut
  double drifter_rate;  // seconds a day it gains
  bool writes_drifter;  // the step writes the drifter
};

void PrintTo(const loss_case &c, std::ostream *os) { *os << c.name; }

// The state as the keeper will read it at its next run: whether it knows the
// drifter's course (a point, and the drifter untouched since).
bool knows_course(const std::string &text) {
  keeper_state s;
  state_refusals refused;
  return !text.empty() && parse_keeper_state(text.c_str(), &s, &refused) == parse_ok &&
         s.drifter_known && s.history.count > 0;
}

// The entry stop of the simulator's mark NAME on `path` in a --count run's
// report, -1 when it was not met.
long mark_stop(const std::string &err, const std::string &name, const std::string &path) {
  std::istringstream lines(err);
  const std::string lead = "mark " + name + " " + path + " at stop ";
  long found = -1;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(lead, 0) == 0) {
      EXPECT_EQ(found, -1) << "the mark is met twice: " << err;
      found = strtol(line.c_str() + lead.size(), nullptr, 10);
    }
  }
  return found;
}

class PowerLoss : public ::testing::TestWithParam<loss_case> {
 protected:
  keeper_device prepare() {
    const loss_case &c = GetParam();
    keeper_device d = make_keeper_device(c.clocks);
    if (c.hours_before >= 0) measure_for_hours(d, c.hours_before);
    advance(d, c.idle_before);
    if (std::string(c.action) == "boot") boot(d);
    return d;
  }

  // The drifter's reading minus true time now.
  double drifter_offset(const keeper_device &d) {
    double shown = std::stod(devsimctl(d.env, {"rtc", d.env.drifter}));
    return shown - clocks_now(d.env).true_time;
  }

  // The system clock's error after a boot without the master a day later.
  // A state that knows the drifter's course is reckoned from (status 0, the
  // caller checks the figure); one that does not (no point yet, or the mark
  // saved before a drifter write) makes the keeper take the drifter as it
  // is, say so and end with status 3, and the clock then shows exactly what
  // the drifter does. The status, the words and the figure are checked
  // together, so that neither branch can pass a run that went wrong.
  double next_boot_error(const keeper_device &d, bool *reckoned) {
    *reckoned = knows_course(read_file(d.state_keeper()));
    double drifter_off = drifter_offset(d) + GetParam().drifter_rate;
    advance(d, 86400);
    unplug_master(d);
    boot(d);
    tool_result r = d.keeper("boot");
    double error = system_error(d);
    const std::string as_is =
        "no vouched sync: the system clock is set from " + d.env.drifter + " as it is";
    if (*reckoned) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(has(r.err, "no vouched sync")) << r.err;
    } else {
      EXPECT_EQ(r.status, 3) << r.err;
      EXPECT_TRUE(has(r.err, as_is)) << r.err;
      EXPECT_NEAR(error, drifter_off, 0.01) << r.err;
    }
    return error;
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
  bool uncut_reckoned = false;
  const double uncut_error = next_boot_error(d, &uncut_reckoned);
  EXPECT_TRUE(uncut_reckoned) << "the step left no course to reckon from: " << new_keeper;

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
    // or the drifter as it is where the state left no course (checked inside).
    bool reckoned = false;
    const std::string next_text = read_file(t.state_keeper());
    double error = next_boot_error(t, &reckoned);
    if (reckoned) {
      EXPECT_NEAR(error, uncut_error, 0.05) << next_text;
    }
    // No temporary file is left behind by the next save.
    for (const std::string &name : folder_entries(t.state_dir))
      EXPECT_TRUE(name == "rtcsync" || name == "rtcsync.keeper") << name;
  }
  printf("%s: %ld kill points, old state kept %d, new found %d, write mark found %d\n",
         GetParam().name, stops, old_kept, new_found, mark_found);
}

// The drifter's write cut right before it takes (at the simulator's mark
// before it, entry and exit) and right after (at the mark after it): the
// mark saved before the write stands either way, with every old point and
// the step's measurement. Before, the drifter is still on the course that
// history describes; after, it is not, and the next boot without the master
// takes it as it is instead of reckoning from the old course.
TEST_P(PowerLoss, AKillAtTheDrifterWriteFindsTheMarkSavedBeforeIt) {
  if (!*SYSCALL_STOP_BIN) GTEST_SKIP() << "the stopper traces native programs only";
  const loss_case &c = GetParam();
  keeper_device d = prepare();
  tool_result reference = run_stopped(d, {"--count"});
  if (reference.status == 125) GTEST_SKIP() << reference.err;
  ASSERT_EQ(reference.status, 0) << reference.err;
  const long before = mark_stop(reference.err, "rtc-set-before", d.env.drifter);
  const long after = mark_stop(reference.err, "rtc-set-after", d.env.drifter);
  const std::string wrote = "wrote " + d.env.drifter + " from " + d.env.master;
  if (!c.writes_drifter) {
    EXPECT_EQ(before, -1) << reference.err;
    EXPECT_EQ(after, -1) << reference.err;
    EXPECT_FALSE(has(reference.err, wrote)) << reference.err;
    return;
  }
  EXPECT_TRUE(has(reference.err, wrote)) << reference.err;
  // The marks count from the first file the step opens in the state folder:
  // a write before any save there has no stop of its own, and no mark first.
  ASSERT_GE(before, 0) << "the drifter was written before anything was saved: " << reference.err;
  // Nothing but the write between the two marks.
  ASSERT_EQ(after, before + 2) << reference.err;

  for (long k : {before, before + 1, after, after + 1}) {
    const bool written = k >= after;
    SCOPED_TRACE("kill at stop " + std::to_string(k) + (written ? ", after" : ", before") +
                 " the write");
    keeper_device t = prepare();
    const std::string old_text = read_file(t.state_keeper());
    keeper_state old_state = {};
    state_refusals refused;
    if (!old_text.empty()) {
      ASSERT_EQ(parse_keeper_state(old_text.c_str(), &old_state, &refused), parse_ok);
    }
    tool_result killed = run_stopped(t, {"--kill-at", std::to_string(k)});
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    const std::string text = read_file(t.state_keeper());
    keeper_state s;
    ASSERT_EQ(parse_keeper_state(text.c_str(), &s, &refused), parse_ok) << text;
    EXPECT_FALSE(s.drifter_known) << "no mark saved before the write: " << text;
    ASSERT_EQ(s.history.count, old_state.history.count + 1) << text;
    for (int i = 0; i < old_state.history.count; ++i) {
      EXPECT_EQ(s.history.points[i].at, old_state.history.points[i].at) << text;
      EXPECT_EQ(s.history.points[i].offset, old_state.history.points[i].offset) << text;
    }
    const double measured = s.history.points[s.history.count - 1].offset;
    const double now = drifter_offset(t);
    if (written) {
      // Written from the master's tick: the course measured before is gone.
      EXPECT_NEAR(now, 0.0, 0.01);
      EXPECT_GT(std::fabs(measured - now), 1.0);
    } else {
      // Untouched: still where the saved measurement puts it.
      EXPECT_NEAR(now, measured, 0.01);
    }
    bool reckoned = true;
    next_boot_error(t, &reckoned);
    EXPECT_FALSE(reckoned) << "the mark was read as a known course: " << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PowerLoss,
    ::testing::Values(loss_case{"periodic_measurement", kDevice, 7, 3600, "periodic", 2.5, false},
                      loss_case{"first_boot_with_a_drifter_write",
                                "clock virtual start=1700000000 step=0.001\n"
                                "rtc $D rate=2.5 time=1700000100 phase=0.3\nrtc $M\n",
                                -1, 3600, "boot", 2.5, true},
                      // The drifter leaves the write bound at this step (2.13 s after 8 h),
                      // its course known: the mark must come first.
                      loss_case{"periodic_drifter_write_on_its_course",
                                "clock virtual start=1700000000 step=0.001\n"
                                "rtc $D rate=5.5 time=1700000000 phase=0.3\nrtc $M\n",
                                7, 3600, "periodic", 5.5, true},
                      // Eight hours measured, then a day switched off: at the boot with the
                      // master the drifter is 3.5 s ahead, on its course, and is written.
                      loss_case{"boot_with_the_master_writes_the_drifter_on_its_course", kDevice, 7,
                                86400, "boot", 2.5, true}),
    [](const ::testing::TestParamInfo<loss_case> &info) { return std::string(info.param.name); });

}  // namespace
