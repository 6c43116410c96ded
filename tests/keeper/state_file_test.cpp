// The keeper's state file: its format, a round trip through a file, and
// files that are damaged or of another version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "keeper_state.h"
#include "tool_run.h"

namespace {

// Builds the state that most tests here start from. Its fields differ from those of an initial
// state, so one lost in writing or reading shows up in the text. The points rise in time and their
// segments run 0, 0, 1, the order a parsed history has to keep.
keeper_state sample_state() {
  keeper_state s;
  initial_keeper_state(&s);
  s.drifter_known = true;
  s.frequency_learnt = true;
  s.frequency_ppm = -41.25;
  s.anchor = {anchor_drifter, 2, 1700003600.5, 1001.25, 0.004};
  drift_point points[] = {
      {1700000000.0, 0.25, 0}, {1700003600.0, 0.353, 0}, {1700090000.0, -0.001, 1}};
  for (const drift_point &p : points) history_add(&s.history, &p);
  return s;
}

// Gives the text form that the tests compare instead of the structs. A length of zero or less
// fails the expectation and yields an empty string, since a negative length cast to size_t would
// become a huge one.
std::string formatted(const keeper_state &s) {
  char text[keeper_state_text_size];
  int length = format_keeper_state(&s, text, sizeof text);
  EXPECT_GT(length, 0);
  return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

TEST(StateFile, Format) {
  EXPECT_EQ(formatted(sample_state()),
            "clockdrift-keeper state 1\n"
            "drifter known\n"
            "frequency -41.250000 1\n"
            "anchor drifter 2 1700003600.500000 1001.250000 0.004000\n"
            "point 1700000000.000000 0.250000 0\n"
            "point 1700003600.000000 0.353000 0\n"
            "point 1700090000.000000 -0.001000 1\n");
  // A state without history still writes its four leading lines, and simply has no point lines.
  keeper_state empty;
  initial_keeper_state(&empty);
  EXPECT_EQ(formatted(empty),
            "clockdrift-keeper state 1\ndrifter unknown\nfrequency 0.000000 0\n"
            "anchor none 0 0.000000 0.000000 0.000000\n");
}

TEST(StateFile, RoundTripThroughTheText) {
  keeper_state s = sample_state();
  keeper_state back;
  ASSERT_EQ(parse_keeper_state(formatted(s).c_str(), &back), parse_ok);
  // Comparing texts covers every written field at the six decimals the format keeps.
  EXPECT_EQ(formatted(back), formatted(s));
  EXPECT_EQ(back.history.count, 3);
  EXPECT_TRUE(back.drifter_known);
  EXPECT_EQ(back.anchor.kind, anchor_drifter);
}

TEST(StateFile, AFullHistoryFits) {
  keeper_state s;
  // The points are written straight into the array, not through history_add, so the count has to
  // be set by hand below. Times rise by 3600 s and end 3600 s before 253402300799, and each point
  // has its own segment.
  initial_keeper_state(&s);
  // The widest values a file holds, in every place of a full history.
  for (int i = 0; i < drift_history_capacity; ++i)
    s.history.points[i] = {253402300799.0 - 3600.0 * (drift_history_capacity - i),
                           -123456789.123456, i};
  s.history.count = drift_history_capacity;
  // Shows that the fixture itself is valid, so a parse failure below would come from the text or
  // its size.
  ASSERT_TRUE(history_valid(&s.history));
  keeper_state back;
  ASSERT_EQ(parse_keeper_state(formatted(s).c_str(), &back), parse_ok);
  EXPECT_EQ(back.history.count, drift_history_capacity);
}

TEST(StateFile, SavedAndLoaded) {
  std::string dir = make_test_dir("keeper_state_file_saved");
  std::string path = dir + "/rtcsync.keeper";
  keeper_state s = sample_state();
  ASSERT_EQ(save_keeper_state(path.c_str(), &s), 0);
  EXPECT_EQ(read_file(path), formatted(s));
  keeper_state back;
  EXPECT_EQ(load_keeper_state(path.c_str(), &back), load_ok);
  EXPECT_EQ(formatted(back), formatted(s));
  // A file that does not exist has its own result, apart from a damaged or unreadable one.
  EXPECT_EQ(load_keeper_state((dir + "/none").c_str(), &back), load_missing);
}

struct damaged_case {
  const char *name;
  const char *text;
  int result;
};

TEST(StateFile, DamagedOrForeignFilesAreNotTaken) {
  const std::string whole = formatted(sample_state());
  // Drops "00 1" and the newline, so the last point ends in "-0.0010": still a number, but its
  // segment is gone.
  const std::string cut = whole.substr(0, whole.size() - 5);
  const std::string unsorted =
      "clockdrift-keeper state 1\ndrifter known\nfrequency 0.0 0\nanchor none 0 0 0 0\n"
      "point 1700003600.0 0.3 0\npoint 1700000000.0 0.2 0\n";
  // Here the times rise and only the segment falls, from 1 to 0, so the time order cannot be the
  // reason for refusal.
  const std::string segment_back =
      "clockdrift-keeper state 1\ndrifter known\nfrequency 0.0 0\nanchor none 0 0 0 0\n"
      "point 1700000000.0 0.2 1\npoint 1700003600.0 0.3 0\n";
  const damaged_case cases[] = {
      {"empty", "", parse_damaged},
      {"no version line", "drifter known\n", parse_damaged},
      {"the shell keeper's line", "none 0.000000 0 0 0.000000\n", parse_damaged},
      {"cut short", cut.c_str(), parse_damaged},
      {"version 0", "clockdrift-keeper state 0\n", parse_damaged},
      {"a newer version", "clockdrift-keeper state 2\nwhatever comes\n", parse_newer},
      {"unknown field", "clockdrift-keeper state 1\ndrifter maybe\n", parse_damaged},
      {"nan frequency",
       "clockdrift-keeper state 1\ndrifter known\nfrequency nan 1\nanchor none 0 0 0 0\n",
       parse_damaged},
      {"anchor kind",
       "clockdrift-keeper state 1\ndrifter known\nfrequency 0 0\nanchor gps 0 0 0 0\n",
       parse_damaged},
      {"garbage point",
       "clockdrift-keeper state 1\ndrifter known\nfrequency 0 0\nanchor none 0 0 0 0\npoint x\n",
       parse_damaged},
      {"trailing words",
       "clockdrift-keeper state 1\ndrifter known\nfrequency 0 0\nanchor none 0 0 0 0\n"
       "point 1 2 0 9\n",
       parse_damaged},
      {"points out of order", unsorted.c_str(), parse_damaged},
      {"segments going back", segment_back.c_str(), parse_damaged},
  };
  for (const damaged_case &c : cases) {
    // Starts out filled, so the checks below prove that a refused parse clears the output and does
    // not merely leave it untouched.
    keeper_state out = sample_state();
    EXPECT_EQ(parse_keeper_state(c.text, &out), c.result) << c.name;
    // Nothing of a refused file is used.
    EXPECT_EQ(out.history.count, 0) << c.name;
    EXPECT_FALSE(out.drifter_known) << c.name;
  }
}

TEST(StateFile, LoadRefusesALinkAndAHugeFile) {
  std::string dir = make_test_dir("keeper_state_file_refused");
  keeper_state s = sample_state();
  std::string real = dir + "/real";
  ASSERT_EQ(save_keeper_state(real.c_str(), &s), 0);
  std::string link = dir + "/link";
  // The link's target is a valid state file, so the refusal is due to the link itself.
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  keeper_state back;
  EXPECT_EQ(load_keeper_state(link.c_str(), &back), load_unreadable);
  std::string huge = dir + "/huge";
  // Valid text comes first, and the padding alone is as long as the format buffer, so the total
  // exceeds it whatever the state holds.
  write_file(huge, formatted(s) + std::string(keeper_state_text_size, '#'));
  EXPECT_EQ(load_keeper_state(huge.c_str(), &back), load_damaged);
}

}  // namespace
