// The keeper's state file: its format, a round trip through a file, files
// of the first version, files that are damaged or of a newer version, and
// values out of range (refused one by one, the rest of the file kept).
#include <gtest/gtest.h>
#include <math.h>
#include <sys/stat.h>

#include <string>

#include "keeper_state.h"
#include "tool_run.h"

namespace {

keeper_state sample_state() {
  keeper_state s;
  initial_keeper_state(&s);
  s.drifter_known = true;
  s.frequency_learnt = true;
  s.frequency_ppm = -41.25;
  s.anchor = {anchor_drifter, 2, 1700003600.5, 1001.25, 0.004};
  drift_point points[] = {{1700000000.0, 0.25, 0, -1.0},
                          {1700003600.0, 0.353, 0, 3599.5},
                          {1700090000.0, -0.001, 1, 40000.0}};
  for (const drift_point &p : points) history_add(&s.history, &p);
  s.certain_at = 1700089000.25;
  s.master_seen_at = 1700090000.0;
  s.last_run_at = 1700093600.5;
  s.last_run_boot = 1700050000.0;
  s.last_run_raw = 43599.75;
  s.up_since_newest = 3600.5;
  s.master_jump_pending = true;
  s.master_jump_offset = -3540.125;
  s.master_jump_at = 1700093600.0;
  s.prior_source = drift_prior_source::shell_keeper;
  return s;
}

const char sample_text[] =
    "clockdrift-keeper state 2\n"
    "drifter known\n"
    "frequency -41.250000 1\n"
    "anchor drifter 2 1700003600.500000 1001.250000 0.004000\n"
    "certain_at 1700089000.250000\n"
    "master_seen_at 1700090000.000000\n"
    "last_run_at 1700093600.500000\n"
    "last_run_boot 1700050000.000000\n"
    "last_run_raw 43599.750000\n"
    "up_since_newest 3600.500000\n"
    "master_jump 1 -3540.125000 1700093600.000000\n"
    "prior_source shell_keeper\n"
    "point 1700000000.000000 0.250000 0 -1.000000\n"
    "point 1700003600.000000 0.353000 0 3599.500000\n"
    "point 1700090000.000000 -0.001000 1 40000.000000\n";

// Gives the text form that the tests compare instead of the structs. A length of zero or less
// fails the expectation and yields an empty string, since a negative length cast to size_t would
// become a huge one.
std::string formatted(const keeper_state &s) {
  char text[keeper_state_text_size];
  int length = format_keeper_state(&s, text, sizeof text);
  EXPECT_GT(length, 0);
  return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

// `text` with the line starting with `name` replaced by `line` (which has
// its newline), or with `line` added before the points when there is none.
std::string with_line(std::string text, const std::string &name, const std::string &line) {
  size_t at = text.find("\n" + name) + 1;
  if (at == 0) {
    at = text.find("\npoint ") + 1;
    return text.insert(at, line);
  }
  return text.replace(at, text.find('\n', at) + 1 - at, line);
}

TEST(StateFile, Format) {
  EXPECT_EQ(formatted(sample_state()), sample_text);
  keeper_state empty;
  initial_keeper_state(&empty);
  EXPECT_EQ(formatted(empty),
            "clockdrift-keeper state 2\ndrifter unknown\nfrequency 0.000000 0\n"
            "anchor none 0 0.000000 0.000000 0.000000\ncertain_at 0.000000\n"
            "master_seen_at 0.000000\nlast_run_at 0.000000\nlast_run_boot 0.000000\n"
            "last_run_raw 0.000000\nup_since_newest 0.000000\nmaster_jump 0 0.000000 0.000000\n"
            "prior_source none\n");
}

TEST(StateFile, EveryFieldSurvivesTheText) {
  keeper_state back;
  state_refusals refused;
  ASSERT_EQ(parse_keeper_state(sample_text, &back, &refused), parse_ok);
  EXPECT_EQ(refused.count, 0);
  EXPECT_EQ(formatted(back), sample_text);
  EXPECT_TRUE(back.drifter_known);
  EXPECT_TRUE(back.frequency_learnt);
  EXPECT_EQ(back.frequency_ppm, -41.25);
  EXPECT_EQ(back.anchor.kind, anchor_drifter);
  EXPECT_EQ(back.anchor.segment, 2);
  EXPECT_EQ(back.certain_at, 1700089000.25);
  EXPECT_EQ(back.master_seen_at, 1700090000.0);
  EXPECT_EQ(back.last_run_at, 1700093600.5);
  EXPECT_EQ(back.last_run_boot, 1700050000.0);
  EXPECT_EQ(back.last_run_raw, 43599.75);
  EXPECT_EQ(back.up_since_newest, 3600.5);
  EXPECT_TRUE(back.master_jump_pending);
  EXPECT_EQ(back.master_jump_offset, -3540.125);
  EXPECT_EQ(back.master_jump_at, 1700093600.0);
  EXPECT_EQ(back.prior_source, drift_prior_source::shell_keeper);
  ASSERT_EQ(back.history.count, 3);
  EXPECT_LT(back.history.points[0].up, 0);
  EXPECT_EQ(back.history.points[1].up, 3599.5);
  EXPECT_EQ(back.history.points[2].up, 40000.0);
  EXPECT_EQ(back.history.points[2].segment, 1);
}

TEST(StateFile, EachPriorSourceHasItsName) {
  for (drift_prior_source source :
       {drift_prior_source::none, drift_prior_source::shell_keeper, drift_prior_source::adjtime}) {
    keeper_state s = sample_state();
    s.prior_source = source;
    keeper_state back;
    state_refusals refused;
    ASSERT_EQ(parse_keeper_state(formatted(s).c_str(), &back, &refused), parse_ok);
    EXPECT_EQ(back.prior_source, source);
  }
}

TEST(StateFile, TheNamedFieldsMayComeInAnyOrder) {
  // The first named line moved last.
  std::string text = with_line(sample_text, "drifter", "");
  text = with_line(text, "none such", "drifter known\n");
  ASSERT_NE(text, sample_text);
  keeper_state back;
  state_refusals refused;
  ASSERT_EQ(parse_keeper_state(text.c_str(), &back, &refused), parse_ok);
  EXPECT_EQ(formatted(back), sample_text);
}

TEST(StateFile, AVersionOneFileLoadsWithTheNewFieldsAtTheirDefaults) {
  const char v1[] =
      "clockdrift-keeper state 1\n"
      "drifter known\n"
      "frequency -41.250000 1\n"
      "anchor master 0 1700003600.500000 1001.250000 0.004000\n"
      "point 1700000000.000000 0.250000 0\n"
      "point 1700003600.000000 0.353000 0\n";
  keeper_state back;
  state_refusals refused;
  ASSERT_EQ(parse_keeper_state(v1, &back, &refused), parse_ok);
  EXPECT_EQ(refused.count, 0);
  EXPECT_TRUE(back.drifter_known);
  EXPECT_EQ(back.frequency_ppm, -41.25);
  EXPECT_EQ(back.anchor.kind, anchor_master);
  ASSERT_EQ(back.history.count, 2);
  EXPECT_LT(back.history.points[0].up, 0);
  EXPECT_LT(back.history.points[1].up, 0);
  EXPECT_EQ(back.certain_at, 0.0);
  EXPECT_EQ(back.last_run_at, 0.0);
  EXPECT_FALSE(back.master_jump_pending);
  EXPECT_EQ(back.prior_source, drift_prior_source::none);
  // Saved again, it is a file of this version.
  EXPECT_EQ(formatted(back).substr(0, 26), "clockdrift-keeper state 2\n");
}

TEST(StateFile, AFullHistoryFits) {
  keeper_state s = sample_state();
  // The widest values a file holds, in every place of a full history.
  s.frequency_ppm = -500.0;
  s.master_jump_offset = -253402300799.0;
  for (int i = 0; i < drift_history_capacity; ++i)
    s.history.points[i] = {253402300799.0 - 3600.0 * (drift_history_capacity - i), -253402300799.0,
                           max_segment - drift_history_capacity + i, 3600.0};
  s.history.count = drift_history_capacity;
  ASSERT_TRUE(history_valid(&s.history));
  keeper_state back;
  state_refusals refused;
  ASSERT_EQ(parse_keeper_state(formatted(s).c_str(), &back, &refused), parse_ok);
  EXPECT_EQ(refused.count, 0);
  EXPECT_EQ(back.history.count, drift_history_capacity);
  EXPECT_EQ(formatted(back), formatted(s));
}

TEST(StateFile, WhatTheReaderWouldRefuseIsNotWritten) {
  // Values no file may hold, in memory: the file written leaves them out and
  // reads back whole, with nothing refused and the rest kept.
  keeper_state s = sample_state();
  s.frequency_ppm = 1e308;
  s.certain_at = -5;
  s.master_jump_offset = NAN;
  s.history.points[1].offset = 1e308;
  keeper_state back;
  state_refusals refused;
  ASSERT_EQ(parse_keeper_state(formatted(s).c_str(), &back, &refused), parse_ok);
  EXPECT_EQ(refused.count, 0);
  EXPECT_FALSE(back.frequency_learnt);
  EXPECT_EQ(back.frequency_ppm, 0);
  EXPECT_EQ(back.certain_at, 0);
  EXPECT_FALSE(back.master_jump_pending);
  ASSERT_EQ(back.history.count, 2);
  EXPECT_EQ(back.history.points[1].at, 1700090000.0);
  EXPECT_EQ(back.anchor.kind, anchor_drifter);
  EXPECT_EQ(back.last_run_at, 1700093600.5);
}

TEST(StateFile, SavedAndLoaded) {
  std::string dir = make_test_dir("keeper_state_file_saved");
  std::string path = dir + "/rtcsync.keeper";
  keeper_state s = sample_state();
  ASSERT_EQ(save_keeper_state(path.c_str(), &s), 0);
  EXPECT_EQ(read_file(path), formatted(s));
  keeper_state back;
  state_refusals refused;
  EXPECT_EQ(load_keeper_state(path.c_str(), &back, &refused), load_ok);
  EXPECT_EQ(formatted(back), formatted(s));
  EXPECT_EQ(load_keeper_state((dir + "/none").c_str(), &back, &refused), load_missing);
}

struct damaged_case {
  const char *name;
  std::string text;
  int result;
};

TEST(StateFile, DamagedOrForeignFilesAreNotTaken) {
  const std::string whole = sample_text;
  const std::string v1_head =
      "clockdrift-keeper state 1\ndrifter known\nfrequency 0.0 0\nanchor none 0 0 0 0\n";
  const damaged_case cases[] = {
      {"empty", "", parse_damaged},
      {"no version line", "drifter known\n", parse_damaged},
      {"the shell keeper's line", "none 0.000000 0 0 0.000000\n", parse_damaged},
      {"cut short", whole.substr(0, whole.size() - 5), parse_damaged},
      {"version 0", "clockdrift-keeper state 0\n", parse_damaged},
      {"a newer version", "clockdrift-keeper state 3\nwhatever comes\n", parse_newer},
      {"unknown value", "clockdrift-keeper state 2\ndrifter maybe\n", parse_damaged},
      {"an empty line among the fields", "clockdrift-keeper state 1\n\nfrequency 12.500000 0\n",
       parse_damaged},
      {"nan frequency", with_line(whole, "frequency", "frequency nan 1\n"), parse_damaged},
      {"a word for a frequency", with_line(whole, "frequency", "frequency fast 1\n"),
       parse_damaged},
      {"learnt neither 0 nor 1", with_line(whole, "frequency", "frequency 1.0 2\n"), parse_damaged},
      {"anchor kind", with_line(whole, "anchor", "anchor gps 0 0 0 0\n"), parse_damaged},
      {"anchor segment not whole", with_line(whole, "anchor", "anchor master 1.5 0 0 0\n"),
       parse_damaged},
      {"a value missing", with_line(whole, "certain_at", "certain_at\n"), parse_damaged},
      {"a value too many", with_line(whole, "last_run_raw", "last_run_raw 1 2\n"), parse_damaged},
      {"an unknown named line", with_line(whole, "nonsense", "nonsense 1\n"), parse_damaged},
      {"a line twice", with_line(whole, "nonsense", "certain_at 1700000000\n"), parse_damaged},
      {"a line missing", with_line(whole, "master_seen_at", ""), parse_damaged},
      {"a field of version 2 in version 1", v1_head + "certain_at 0\n", parse_damaged},
      {"a version 2 point in version 1", v1_head + "point 1700000000.0 0.2 0 -1\n", parse_damaged},
      {"a version 1 point in version 2", with_line(whole, "point 1700090000", "point 1 2 1\n"),
       parse_damaged},
      {"jump pending neither 0 nor 1", with_line(whole, "master_jump", "master_jump 2 0 0\n"),
       parse_damaged},
      {"prior source", with_line(whole, "prior_source", "prior_source gps\n"), parse_damaged},
      {"garbage point", v1_head + "point x\n", parse_damaged},
      {"a point's up not a number", with_line(whole, "point 1700090000", "point 1 2 1 x\n"),
       parse_damaged},
      {"trailing words", v1_head + "point 1 2 0 9\n", parse_damaged},
      {"a named line among the points", whole + "certain_at 1\n", parse_damaged},
      {"points out of order", v1_head + "point 1700003600.0 0.3 0\npoint 1700000000.0 0.2 0\n",
       parse_damaged},
      {"points one time as written",
       v1_head + "point 1700000000.0000001 0.2 0\npoint 1700000000.0000004 0.3 0\n", parse_damaged},
      {"segments going back", v1_head + "point 1700000000.0 0.2 1\npoint 1700003600.0 0.3 0\n",
       parse_damaged},
  };
  for (const damaged_case &c : cases) {
    keeper_state out = sample_state();
    state_refusals refused;
    EXPECT_EQ(parse_keeper_state(c.text.c_str(), &out, &refused), c.result) << c.name;
    // Nothing of a refused file is used.
    EXPECT_EQ(out.history.count, 0) << c.name;
    EXPECT_FALSE(out.drifter_known) << c.name;
    EXPECT_EQ(out.certain_at, 0.0) << c.name;
    EXPECT_EQ(refused.count, 0) << c.name;
  }
}

// One value out of range: the file loads, that value is refused (its line,
// field and text as the file has them) and dropped, and the rest is kept.
struct range_case {
  const char *name;
  std::string text;
  int line;
  const char *field;
  const char *value;
  bool (*dropped)(const keeper_state &);  // the refused value is gone
  int points;                             // the points kept
};

bool no_frequency(const keeper_state &s) { return !s.frequency_learnt && s.frequency_ppm == 0; }
bool no_anchor(const keeper_state &s) { return s.anchor.kind == anchor_none; }
bool no_certain_moment(const keeper_state &s) { return s.certain_at == 0; }
bool no_master_sighting(const keeper_state &s) { return s.master_seen_at == 0; }
bool no_last_run(const keeper_state &s) {
  return s.last_run_at == 0 && s.last_run_boot == 0 && s.last_run_raw == 0 &&
         s.up_since_newest == 0;
}
bool no_jump(const keeper_state &s) {
  return !s.master_jump_pending && s.master_jump_offset == 0 && s.master_jump_at == 0;
}
bool newest_point_dropped(const keeper_state &s) {
  return s.history.count == 2 && s.history.points[1].at == 1700003600.0;
}
bool first_point_dropped(const keeper_state &s) {
  return s.history.count == 2 && s.history.points[0].at == 1700003600.0;
}
bool newest_up_unknown(const keeper_state &s) {
  return s.history.count == 3 && s.history.points[2].up < 0;
}

TEST(StateFile, ValuesOutOfRangeAreRefusedOneByOne) {
  const std::string whole = sample_text;
  const std::string v1 =
      "clockdrift-keeper state 1\ndrifter known\nfrequency -41.250000 1\n"
      "anchor master 0 1700003600.5 1001.25 0.004\n"
      "point 1700000000.000000 0.250000 0\npoint 1700003600.000000 0.353000 0\n"
      "point 1700090000.000000 -0.001 1\n";
  const std::string newest = "point 1700090000";
  const range_case cases[] = {
      {"a frequency no kernel takes", with_line(whole, "frequency", "frequency 5000.000000 1\n"), 3,
       "frequency", "5000.000000", no_frequency, 3},
      {"a frequency just past the kernel's", with_line(whole, "frequency", "frequency -500.5 1\n"),
       3, "frequency", "-500.5", no_frequency, 3},
      {"a frequency that overflows the save", with_line(whole, "frequency", "frequency 1e308 1\n"),
       3, "frequency", "1e308", no_frequency, 3},
      {"a frequency beyond a double", with_line(whole, "frequency", "frequency -1e400 1\n"), 3,
       "frequency", "-1e400", no_frequency, 3},
      {"version 1: a frequency of 5000 ppm", with_line(v1, "frequency", "frequency 5000 1\n"), 3,
       "frequency", "5000", no_frequency, 3},
      {"an anchor before 1970", with_line(whole, "anchor", "anchor master 0 -5 1001.25 0.004\n"), 4,
       "anchor reference", "-5", no_anchor, 3},
      {"an anchor's raw time of 1e308",
       with_line(whole, "anchor", "anchor master 0 1700003600.5 1e308 0.004\n"), 4, "anchor raw",
       "1e308", no_anchor, 3},
      {"an anchor's negative sigma",
       with_line(whole, "anchor", "anchor master 0 1700003600.5 1001.25 -1\n"), 4, "anchor sigma",
       "-1", no_anchor, 3},
      {"an anchor's segment past the count",
       with_line(whole, "anchor", "anchor drifter 99999999999 1700003600.5 1001.25 0.004\n"), 4,
       "anchor segment", "99999999999", no_anchor, 3},
      {"a certain moment after 9999", with_line(whole, "certain_at", "certain_at 253402300800\n"),
       5, "certain_at", "253402300800", no_certain_moment, 3},
      {"a certain moment before 1970", with_line(whole, "certain_at", "certain_at -1\n"), 5,
       "certain_at", "-1", no_certain_moment, 3},
      {"the master seen in 1e308", with_line(whole, "master_seen_at", "master_seen_at 1e308\n"), 6,
       "master_seen_at", "1e308", no_master_sighting, 3},
      {"a last run after 9999", with_line(whole, "last_run_at", "last_run_at 1e12\n"), 7,
       "last_run_at", "1e12", no_last_run, 3},
      {"a last boot before 1970", with_line(whole, "last_run_boot", "last_run_boot -86400\n"), 8,
       "last_run_boot", "-86400", no_last_run, 3},
      {"a negative raw time", with_line(whole, "last_run_raw", "last_run_raw -2\n"), 9,
       "last_run_raw", "-2", no_last_run, 3},
      {"an up time of 1e308", with_line(whole, "up_since_newest", "up_since_newest 1e308\n"), 10,
       "up_since_newest", "1e308", no_last_run, 3},
      {"a jump beyond any RTC",
       with_line(whole, "master_jump", "master_jump 1 -3e11 1700093600.000000\n"), 11,
       "master_jump offset", "-3e11", no_jump, 3},
      {"a jump's time after 9999", with_line(whole, "master_jump", "master_jump 1 -3540 3e11\n"),
       11, "master_jump at", "3e11", no_jump, 3},
      {"a point offset of 1e308", with_line(whole, newest, "point 1700090000 1e308 1 40000\n"), 15,
       "point offset", "1e308", newest_point_dropped, 2},
      {"version 1: a point offset of 1e308", with_line(v1, newest, "point 1700090000 1e308 1\n"), 7,
       "point offset", "1e308", newest_point_dropped, 2},
      {"a point before 1970", with_line(whole, "point 1700000000", "point -1700000000 0.25 0 -1\n"),
       13, "point at", "-1700000000", first_point_dropped, 2},
      {"a point's segment past the count",
       with_line(whole, newest, "point 1700090000 -0.001 3000000000 40000\n"), 15, "point segment",
       "3000000000", newest_point_dropped, 2},
      {"a point up longer than since the one before",
       with_line(whole, newest, "point 1700090000 -0.001 1 86402\n"), 15, "point up", "86402",
       newest_up_unknown, 3},
      {"a point's up of 1e308", with_line(whole, newest, "point 1700090000 -0.001 1 1e308\n"), 15,
       "point up", "1e308", newest_up_unknown, 3},
  };
  for (const range_case &c : cases) {
    keeper_state out;
    state_refusals refused;
    ASSERT_EQ(parse_keeper_state(c.text.c_str(), &out, &refused), parse_ok) << c.name;
    ASSERT_GE(refused.count, 1) << c.name;
    EXPECT_EQ(refused.first[0].line, c.line) << c.name;
    EXPECT_STREQ(refused.first[0].field, c.field) << c.name;
    EXPECT_STREQ(refused.first[0].text, c.value) << c.name;
    EXPECT_STREQ(refused.first[0].suffix, keeper_state_suffix) << c.name;
    EXPECT_NE(refused.first[0].dropped, nullptr) << c.name;
    EXPECT_TRUE(c.dropped(out)) << c.name;
    EXPECT_EQ(out.history.count, c.points) << c.name;
    // The rest is kept.
    EXPECT_TRUE(out.drifter_known) << c.name;
    // Saved, the refused value is gone for good: the file loads whole.
    keeper_state again;
    state_refusals none;
    ASSERT_EQ(parse_keeper_state(formatted(out).c_str(), &again, &none), parse_ok) << c.name;
    EXPECT_EQ(none.count, 0) << c.name;
    EXPECT_EQ(formatted(again), formatted(out)) << c.name;
  }
}

TEST(StateFile, AnUpTimePastItsIntervalByLessThanASecondIsTheInterval) {
  // Rounded times may leave an up time a little longer than the interval:
  // kept as the interval, so that the file written again reads the same.
  std::string text =
      with_line(sample_text, "point 1700003600", "point 1700003600 0.353 0 3600.4\n");
  keeper_state out;
  state_refusals refused;
  ASSERT_EQ(parse_keeper_state(text.c_str(), &out, &refused), parse_ok);
  EXPECT_EQ(refused.count, 0);
  EXPECT_EQ(out.history.points[1].up, 3600.0);
}

TEST(StateFile, WhatIsNotRefusedIsKeptBesideARefusal) {
  keeper_state out;
  state_refusals refused;
  std::string text = with_line(sample_text, "frequency", "frequency 5000 1\n");
  ASSERT_EQ(parse_keeper_state(text.c_str(), &out, &refused), parse_ok);
  keeper_state expected = sample_state();
  expected.frequency_ppm = 0;
  expected.frequency_learnt = false;
  EXPECT_EQ(formatted(out), formatted(expected));
}

TEST(StateFile, EveryRefusalIsCountedAndTheFirstDescribed) {
  std::string text = sample_text;
  for (const char *name : {"certain_at", "master_seen_at", "last_run_at", "last_run_boot",
                           "last_run_raw", "up_since_newest"})
    text = with_line(text, name, std::string(name) + " 3e11\n");
  keeper_state out;
  state_refusals refused;
  ASSERT_EQ(parse_keeper_state(text.c_str(), &out, &refused), parse_ok);
  EXPECT_EQ(refused.count, 6);
  EXPECT_STREQ(refused.first[0].field, "certain_at");
  EXPECT_STREQ(refused.first[state_refusals_kept - 1].field, "last_run_boot");
  EXPECT_EQ(out.history.count, 3);
}

TEST(StateFile, ARefusalIsReportedWithItsFileLineAndValue) {
  state_refusals refused;
  keeper_state out;
  std::string text = with_line(sample_text, "frequency", "frequency 5000.000000 1\n");
  text = with_line(text, "point 1700090000", "point 1700090000 1e308 1 40000\n");
  for (const char *name : {"certain_at", "master_seen_at", "last_run_at", "last_run_boot"})
    text = with_line(text, name, std::string(name) + " -1\n");
  ASSERT_EQ(parse_keeper_state(text.c_str(), &out, &refused), parse_ok);
  testing::internal::CaptureStderr();
  report_state_refusals("/var/lib/clockdrift/rtcsync", &refused);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("clockdrift-keeper: /var/lib/clockdrift/rtcsync.keeper:3: frequency "
                     "5000.000000 is out of range; no frequency is learnt\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("rtcsync.keeper:5: certain_at -1 is out of range; no certain moment is kept"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("rtcsync: 2 more values out of range are dropped\n"), std::string::npos)
      << err;
  refused.count = 0;
  testing::internal::CaptureStderr();
  report_state_refusals("/var/lib/clockdrift/rtcsync", &refused);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(StateFile, LoadRefusesALinkAndAHugeFile) {
  std::string dir = make_test_dir("keeper_state_file_refused");
  keeper_state s = sample_state();
  std::string real = dir + "/real";
  ASSERT_EQ(save_keeper_state(real.c_str(), &s), 0);
  std::string link = dir + "/link";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  keeper_state back;
  state_refusals refused;
  EXPECT_EQ(load_keeper_state(link.c_str(), &back, &refused), load_unreadable);
  std::string huge = dir + "/huge";
  write_file(huge, formatted(s) + std::string(keeper_state_text_size, '#'));
  EXPECT_EQ(load_keeper_state(huge.c_str(), &back, &refused), load_damaged);
}

}  // namespace
