// The conversions of the command line's texts, in-process. The command line as
// a whole (order of checks, messages, statuses) is tested end to end.
#include "arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "framebuffer.h"

namespace {

// For a refused text the colour member is not compared: the test checks that the caller's variable
// kept its old value, so those rows carry a plain 0.
struct colour_case {
  const char *text;
  bool accepted;
  uint32_t colour;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the text in a failure.
// Without it the struct would be shown as raw bytes, pointer included.
void PrintTo(const colour_case &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class ColourText : public ::testing::TestWithParam<colour_case> {};

TEST_P(ColourText, ConvertsOrRefuses) {
  const colour_case c = GetParam();
  // No accepted row expects this value, so a conversion that forgets to write, or that writes
  // before refusing, is noticed.
  uint32_t colour = 0x5a5a5a5au;
  const int result = parse_colour(c.text, &colour);
  if (c.accepted) {
    EXPECT_EQ(0, result);
    EXPECT_EQ(c.colour, colour);
  } else {
    EXPECT_EQ(-1, result);
    EXPECT_EQ(0x5a5a5a5au, colour) << "a refused text leaves the colour alone";
  }
}

// At most six characters after an optional hash are read: "#ff800012" becomes ff8000, and
// "0xff8000" becomes 0xff80, whose 0x is then taken as the hexadecimal prefix. Leading blanks lie
// outside the six, so "  00ff00" keeps its digits. Where no digit comes first, as after a second
// hash, the text is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ColourText,
    ::testing::Values(colour_case{"#ff8000", true, 0x00ff8000u},
                      colour_case{"ff8000", true, 0x00ff8000u},
                      colour_case{"#FF8000", true, 0x00ff8000u},
                      colour_case{"#fff", true, 0x00000fffu},       // not widened
                      colour_case{"#ff800012", true, 0x00ff8000u},  // six characters at most
                      colour_case{"0xff8000", true, 0x0000ff80u},   // the prefix counts
                      colour_case{"-1", true, 0xffffffffu},         // two's complement
                      colour_case{"  00ff00", true, 0x0000ff00u},   // blanks not counted
                      colour_case{"40", true, 0x00000040u},
                      colour_case{"12zz", true, 0x00000012u},  // stops at the first non-digit
                      colour_case{"#zz", false, 0}, colour_case{"#", false, 0},
                      colour_case{"", false, 0}, colour_case{"   ", false, 0},
                      colour_case{"##ff", false, 0}, colour_case{"zz", false, 0}));

struct number_case {
  const char *text;
  bool accepted;
  uint32_t value;
};
void PrintTo(const number_case &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class NumberText : public ::testing::TestWithParam<number_case> {};

TEST_P(NumberText, ConvertsOrRefuses) {
  const number_case c = GetParam();
  // 77 is not the value of an accepted row, so it also proves that a refused text left the
  // variable alone.
  uint32_t value = 77;
  EXPECT_EQ(c.accepted ? 0 : -1, parse_progress_number(c.text, &value));
  EXPECT_EQ(c.accepted ? c.value : 77u, value);
}

// Reading is decimal here, so "-fb" has no digit after its sign and is refused, although the same
// text is a valid hexadecimal colour.
INSTANTIATE_TEST_SUITE_P(Texts, NumberText,
                         ::testing::Values(number_case{"3", true, 3},
                                           number_case{"12abc", true, 12},
                                           number_case{" 7", true, 7}, number_case{"+9", true, 9},
                                           number_case{"4294967295", true, 4294967295u},
                                           number_case{"-1", true, 4294967295u},  // modulo 2^32
                                           number_case{"0", true, 0}, number_case{"", false, 0},
                                           number_case{"  ", false, 0}, number_case{"x", false, 0},
                                           number_case{"-fb", false, 0}));

// ---- What the run is asked for -----------------------------------------------------

TEST(RequestedRun, HelpAndVersionCountOnlyAsTheFirstArgument) {
  // The rows fix two rules: the word must match exactly, case included, and it must stand first.
  // "3 --help" therefore counts as a drawing request, to be refused later when its numbers are
  // read.
  struct {
    std::vector<std::string> words;  // after the program's name
    run_request request;
  } const cases[] = {
      {{"--help"}, run_help},
      {{"--help", "3", "10"}, run_help},
      {{"--help", "--version"}, run_help},
      {{"--version"}, run_version},
      {{"--version", "--help"}, run_version},
      {{}, run_draw},
      {{"3", "10"}, run_draw},
      {{"3", "--help"}, run_draw},
      {{"-col", "--help", "3", "10"}, run_draw},
      {{"-fb", "--version", "3", "10"}, run_draw},
      {{"--help=all"}, run_draw},
      {{"--HELP"}, run_draw},
      {{"-h"}, run_draw},
      {{"-help"}, run_draw},
      {{"--ver"}, run_draw},
      {{""}, run_draw},
  };
  for (const auto &c : cases) {
    std::vector<std::string> words = {"fbprogress"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::vector<char *> argv;
    // Pointers are taken once the vector is complete, because adding a word could move the strings
    // and leave earlier pointers dangling.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The count comes from words, not argv, so it leaves out the closing null pointer just as a
    // real argc does.
    EXPECT_EQ(c.request, requested_run(static_cast<int>(words.size()), argv.data()))
        << ::testing::PrintToString(c.words);
  }
  char *no_arguments[] = {nullptr};
  EXPECT_EQ(run_draw, requested_run(0, no_arguments)) << "an empty argument vector";
}

// ---- Screen size limits ---------------------------------------------------------

struct screen_case {
  uint32_t width, height;
  bool holds;
};
void PrintTo(const screen_case &c, std::ostream *os) { *os << c.width << "x" << c.height; }

class ScreenLimits : public ::testing::TestWithParam<screen_case> {};

TEST_P(ScreenLimits, RefusesScreensWhereABarPixelWouldFallOutside) {
  const screen_case c = GetParam();
  EXPECT_EQ(c.holds, screen_holds_bar(c.width, c.height)) << c.width << "x" << c.height;
}

// With 161 rows the bar's top is 6 * 161 / 8 = 120 and its last row 120 + 40 = 160, which just
// fits. The width rows test the left frame column in the same way.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ScreenLimits,
    ::testing::Values(screen_case{800, 480, true},
                      screen_case{800, 161, true},   // last bar row 160, the last row
                      screen_case{800, 160, false},  // bar would end at row 160 of 0..159
                      screen_case{800, 0, false}, screen_case{0, 480, false},
                      screen_case{8, 161, true},   // left frame column 8 / 8 - 1 = 0
                      screen_case{7, 480, false},  // left frame column would be -1
                      screen_case{1, 480, false}, screen_case{0x7fffffffu, 161, true},
                      screen_case{0x80000000u, 161, false},  // no signed 32-bit width
                      screen_case{0xffffffffu, 0xffffffffu, false}));

// The last three heights show the rounding: 966 / 8, 972 / 8 and 978 / 8 are 120.75, 121.5 and
// 122.25.
TEST(BarTopRow, IsThreeQuartersOfTheHeightRoundedDown) {
  EXPECT_EQ(360, bar_top_row(480));
  EXPECT_EQ(180, bar_top_row(240));
  EXPECT_EQ(204, bar_top_row(272));
  EXPECT_EQ(450, bar_top_row(600));
  EXPECT_EQ(120, bar_top_row(161));
  EXPECT_EQ(121, bar_top_row(162));
  EXPECT_EQ(122, bar_top_row(163));
}

TEST(BarTopRow, HugeHeightsStillPlaceTheBarInsideTheScreen) {
  // 6 * H wraps in 32 bits; the row it gives is smaller, never past the end.
  struct {
    uint32_t height;
    int32_t top;
  } const cases[] = {
      {715827882u, 536870911},   // 6 * H = 4294967292, the last product that does not wrap
      {715827883u, 0},           // 6 * H wraps to 2
      {0x80000000u, 0},          // wraps to 0
      {0xffffffffu, 536870911},  // wraps to 0xfffffffa
  };
  for (const auto &c : cases) {
    const int32_t top = bar_top_row(c.height);
    EXPECT_EQ(c.top, top) << c.height;
    // The bar covers rows top to top + 40, so top + 41 is the number of rows the screen must have.
    EXPECT_LE(uint64_t(top) + 41, c.height);
  }
}

}  // namespace
