// The bar drawn in-process into plain arrays. Every buffer starts filled with a
// sentinel, and every test compares the whole buffer, so a pixel written where
// nothing may be written fails as surely as a missing one.
#include "progress_bar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t sentinel = 0xdeadbeefu;
constexpr uint32_t white = 0x00ffffffu;
constexpr uint32_t black = 0x00000000u;
constexpr uint32_t green = 0x0000ff00u;

struct image {
  int32_t width;
  int32_t height;
  std::vector<uint32_t> pixels;

  image(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * size_t(h), sentinel) {}
  uint32_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  uint32_t &at(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

void fill_row(image *img, int32_t y, int32_t first, int32_t last, uint32_t colour) {
  for (int32_t x = first; x <= last; ++x) img->at(x, y) = colour;
}

// Lists every pixel whose value differs, a few at most, in words a reader can check.
std::string differences(const image &expected, const image &actual) {
  std::string text;
  int shown = 0, total = 0;
  for (int32_t y = 0; y < expected.height; ++y)
    for (int32_t x = 0; x < expected.width; ++x) {
      if (expected.at(x, y) == actual.at(x, y)) continue;
      if (shown++ < 12) {
        char line[96];
        snprintf(line, sizeof line, "  (%d, %d): expected %08x, drawn %08x\n", x, y,
                 expected.at(x, y), actual.at(x, y));
        text += line;
      }
      ++total;
    }
  return total == 0 ? text : std::to_string(total) + " pixels differ:\n" + text;
}

image drawn(int32_t w, int32_t h, int32_t top, uint32_t current, uint32_t maximum,
            uint32_t colour) {
  image img(w, h);
  draw_progress_bar(img.pixels.data(), w, top, current, maximum, colour);
  return img;
}

// The columns of the bar as a table states them, so that the expected picture
// is built from the stated numbers rather than from the code's own arithmetic.
struct bar_geometry {
  int32_t width, height, top;
  int32_t xl, xr, iw, tl, xs, xe, right_corner;
};
void PrintTo(const bar_geometry &g, std::ostream *os) { *os << g.width << "x" << g.height; }

// The picture the drawing must give on a sentinel buffer: fill_last is the last
// coloured track column (XS + F).
image expected_picture(const bar_geometry &g, int32_t fill_last, uint32_t colour) {
  image img(g.width, g.height);
  const int32_t t = g.top;
  for (int32_t y : {t, t + 40}) fill_row(&img, y, g.xl, g.xr - 1, white);
  for (int32_t y : {t + 1, t + 39}) fill_row(&img, y, g.xl - 1, g.xr, white);
  for (int32_t y = t + 2; y <= t + 38; ++y)
    for (int32_t x : {g.xl - 1, g.xl, g.xr - 1, g.xr}) img.at(x, y) = white;
  for (int32_t y : {t + 2, t + 38}) {
    img.at(g.xl + 1, y) = white;
    img.at(g.right_corner, y) = white;
  }
  for (int32_t y = t + 4; y <= t + 36; ++y) {
    fill_row(&img, y, g.xs, fill_last, colour);
    fill_row(&img, y, fill_last + 1, g.xe - 1, black);
  }
  return img;
}

// ---- The 800 x 480 example, pixel for pixel -------------------------------------

const bar_geometry screen_800x480 = {800, 480, 360, 100, 700, 600, 592, 103, 695, 698};

struct fill_case {
  uint32_t current, maximum;
  int32_t fill_last;  // last coloured column of the track rows
};
void PrintTo(const fill_case &c, std::ostream *os) { *os << c.current << "/" << c.maximum; }

class WorkedExample : public ::testing::TestWithParam<fill_case> {};

TEST_P(WorkedExample, WholeScreenMatchesAndUntouchedPixelsKeepTheSentinel) {
  const fill_case c = GetParam();
  image actual = drawn(800, 480, 360, c.current, c.maximum, green);
  EXPECT_EQ("", differences(expected_picture(screen_800x480, c.fill_last, green), actual));
}

INSTANTIATE_TEST_SUITE_P(
    Fills, WorkedExample,
    ::testing::Values(fill_case{50, 100, 399},    // F = 296: 297 coloured pixels
                      fill_case{1, 3, 300},       // F = 197, the quotient truncated
                      fill_case{0, 100, 103},     // one coloured column even at 0
                      fill_case{100, 100, 695},   // full: XS to XE, nothing black
                      fill_case{4294967295u, 4294967295u, 695},  // product in 64 bits
                      fill_case{150, 100, 695},   // above maximum: a full bar, no further
                      fill_case{4294967295u, 1, 695}),
    [](const auto &info) {
      return std::to_string(info.param.current) + "_of_" + std::to_string(info.param.maximum);
    });

TEST(WorkedExample, StatedPixelsOfTheFrameAndTheTrack) {
  // The claims of the example one by one, for a reader who checks the numbers.
  image img = drawn(800, 480, 360, 50, 100, green);
  for (int32_t y : {360, 400}) {
    EXPECT_EQ(sentinel, img.at(99, y)) << "outermost corner, row " << y;
    EXPECT_EQ(white, img.at(100, y));
    EXPECT_EQ(white, img.at(699, y));
    EXPECT_EQ(sentinel, img.at(700, y)) << "outermost corner, row " << y;
  }
  for (int32_t y : {361, 399}) {
    EXPECT_EQ(sentinel, img.at(98, y));
    EXPECT_EQ(white, img.at(99, y));
    EXPECT_EQ(white, img.at(700, y));
    EXPECT_EQ(sentinel, img.at(701, y));
  }
  for (int32_t y : {362, 398}) {
    EXPECT_EQ(white, img.at(101, y)) << "inner corner";
    EXPECT_EQ(white, img.at(698, y)) << "inner corner";
    EXPECT_EQ(sentinel, img.at(102, y));
    EXPECT_EQ(sentinel, img.at(697, y));
  }
  for (int32_t y : {363, 397}) EXPECT_EQ(sentinel, img.at(400, y)) << "margin row " << y;
  for (int32_t y = 364; y <= 396; ++y) {
    EXPECT_EQ(sentinel, img.at(101, y));
    EXPECT_EQ(sentinel, img.at(102, y));
    EXPECT_EQ(green, img.at(103, y));
    EXPECT_EQ(green, img.at(399, y));
    EXPECT_EQ(black, img.at(400, y));
    EXPECT_EQ(black, img.at(694, y));
    for (int32_t x = 695; x <= 698; ++x) EXPECT_EQ(sentinel, img.at(x, y)) << x << "," << y;
  }
  EXPECT_EQ(sentinel, img.at(0, 0));
  EXPECT_EQ(sentinel, img.at(799, 479));
  EXPECT_EQ(sentinel, img.at(400, 359));
  EXPECT_EQ(sentinel, img.at(400, 401));
}

TEST(WorkedExample, FullBarLeavesOnlyColumns696To698OfTheTrackRowsUntouched) {
  image img = drawn(800, 480, 360, 100, 100, green);
  for (int32_t y = 364; y <= 396; ++y) {
    EXPECT_EQ(green, img.at(695, y));
    for (int32_t x = 696; x <= 698; ++x) EXPECT_EQ(sentinel, img.at(x, y));
  }
}

TEST(WorkedExample, ColourIsStoredUnchanged) {
  // Top byte and all: nothing masks or converts the value.
  const uint32_t colour = 0xa1b2c3d4u;
  image img = drawn(800, 480, 360, 50, 100, colour);
  EXPECT_EQ("", differences(expected_picture(screen_800x480, 399, colour), img));
}

// ---- Redrawing ---------------------------------------------------------------

TEST(Redraw, SmallerCurrentAfterLargerEqualsASingleDrawing) {
  image twice(800, 480);
  draw_progress_bar(twice.pixels.data(), 800, 360, 60, 100, green);
  draw_progress_bar(twice.pixels.data(), 800, 360, 30, 100, green);
  image once = drawn(800, 480, 360, 30, 100, green);
  EXPECT_EQ("", differences(once, twice));
}

TEST(Redraw, ColumnXeKeepsTheColourOfAnEarlierFullBar) {
  image img(800, 480);
  draw_progress_bar(img.pixels.data(), 800, 360, 100, 100, green);
  draw_progress_bar(img.pixels.data(), 800, 360, 30, 100, green);
  for (int32_t y = 364; y <= 396; ++y) {
    EXPECT_EQ(green, img.at(695, y));
    EXPECT_EQ(black, img.at(694, y));
  }
}

// ---- Other screen sizes -------------------------------------------------------

class ScreenSizes : public ::testing::TestWithParam<bar_geometry> {};

TEST_P(ScreenSizes, PartialAndFullBarsMatchTheStatedColumns) {
  const bar_geometry g = GetParam();
  ASSERT_EQ(g.xe, g.xs + g.tl);
  // 1 / 3 of the track, truncated, and a full bar.
  const int32_t third = g.xs + g.tl / 3;
  EXPECT_EQ("", differences(expected_picture(g, third, green),
                            drawn(g.width, g.height, g.top, 1, 3, green)));
  EXPECT_EQ("", differences(expected_picture(g, g.xe, green),
                            drawn(g.width, g.height, g.top, 7, 7, green)));
  EXPECT_EQ("", differences(expected_picture(g, g.xs, green),
                            drawn(g.width, g.height, g.top, 0, 7, green)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScreenSizes,
    ::testing::Values(bar_geometry{320, 240, 180, 40, 280, 240, 232, 43, 275, 278},
                      bar_geometry{480, 272, 204, 60, 420, 360, 352, 63, 415, 418},
                      bar_geometry{1024, 600, 450, 128, 896, 768, 760, 131, 891, 894},
                      bar_geometry{1280, 720, 540, 160, 1120, 960, 952, 163, 1115, 1118},
                      bar_geometry{805, 480, 360, 100, 704, 603, 595, 103, 698, 701},
                      // The smallest height that holds the bar: its last row is 160.
                      bar_geometry{800, 161, 120, 100, 700, 600, 592, 103, 695, 698}),
    [](const auto &info) {
      return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

TEST(ScreenSizes, Width805KeepsTheRightCornerOneColumnClearOfTheFrame) {
  image img = drawn(805, 480, 360, 1, 2, green);
  for (int32_t y = 361; y <= 399; ++y) {
    EXPECT_EQ(white, img.at(703, y));
    EXPECT_EQ(white, img.at(704, y));
    EXPECT_EQ(sentinel, img.at(705, y));
  }
  for (int32_t y : {362, 398}) {
    EXPECT_EQ(white, img.at(701, y));
    EXPECT_EQ(sentinel, img.at(702, y));
  }
  for (int32_t y = 364; y <= 396; ++y) {
    EXPECT_EQ(black, img.at(697, y));
    EXPECT_EQ(sentinel, img.at(698, y));
  }
}

// ---- Every width down to the narrowest, against a per-pixel model ------------------

// What the drawing leaves at (x, y) on a sentinel buffer, decided pixel by pixel
// from the description of the bar; nullopt where it writes nothing.
std::optional<uint32_t> model_pixel(int32_t w, int32_t t, uint32_t current, uint32_t maximum,
                                    uint32_t colour, int32_t x, int32_t y) {
  const int64_t xl = w / 8, xr = 7 * int64_t{w} / 8, iw = 6 * int64_t{w} / 8;
  const int64_t tl = iw - 8, xs = xl + 3, xe = xs + tl;
  const int64_t f = tl * int64_t{current <= maximum ? current : maximum} / int64_t{maximum};
  const int64_t r = y - t;
  const bool horizontal = (r == 0 || r == 1 || r == 39 || r == 40) && x >= xl && x <= xr - 1;
  const bool vertical = r >= 1 && r <= 39 && (x == xl - 1 || x == xl || x == xr - 1 || x == xr);
  const bool corner = (r == 2 || r == 38) && (x == xl + 1 || x == xl + iw - 2);
  if (horizontal || vertical || corner) return white;
  if (r >= 4 && r <= 36) {
    if (x >= xs && x <= xs + f) return colour;
    if (x >= xs + f + 1 && x <= xe - 1) return black;
  }
  return std::nullopt;
}

TEST(AllWidths, EveryPixelMatchesTheModelAndStaysInsideItsRow) {
  // Widths from the narrowest a screen may have (8) upwards; a store outside its
  // row would land in a neighbouring row and show up as a wrong pixel there.
  const uint32_t fills[][2] = {{0, 1}, {1, 3}, {2, 3}, {5, 5}, {6, 5}, {4294967295u, 1},
                               {4294967295u, 4294967295u}};
  std::vector<int32_t> widths;
  for (int32_t w = 8; w <= 72; ++w) widths.push_back(w);
  for (int32_t w = 795; w <= 810; ++w) widths.push_back(w);
  for (int32_t w : widths)
    for (int32_t h : {161, 162, 163, 164, 200}) {
      const int32_t t = 6 * h / 8;
      for (const auto &fill : fills) {
        image img = drawn(w, h, t, fill[0], fill[1], green);
        image expected(w, h);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x)
            if (auto v = model_pixel(w, t, fill[0], fill[1], green, x, y)) expected.at(x, y) = *v;
        ASSERT_EQ("", differences(expected, img))
            << w << "x" << h << " at " << fill[0] << "/" << fill[1];
      }
    }
}

TEST(PutPixel, StoresOneWordAtRowTimesWidthPlusColumn) {
  std::vector<uint32_t> words(12, sentinel);
  put_pixel(words.data(), 4, 3, 2, 0x12345678u);
  for (size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(i == 11 ? 0x12345678u : sentinel, words[i]) << "word " << i;
}

}  // namespace
