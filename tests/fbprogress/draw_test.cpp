// The bar drawn in-process into plain arrays. Every buffer starts filled with a
// sentinel, and every test compares the whole buffer, so a pixel written where
// nothing may be written fails as surely as a missing one.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bar_geometry.h"
#include "progress_bar.h"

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

// The picture the drawing must give on a sentinel buffer: the shared model's
// picture of a bar whose columns are the table's, fill_last the last coloured
// track column (XS + F).
image expected_picture(const bar_geometry &g, int32_t fill_last, uint32_t colour) {
  // The table states the right inner corner column; the model places it at XL + IW - 2.
  EXPECT_EQ(g.right_corner, g.xl + g.iw - 2) << "table row " << g.width;
  const bar_model::bar b = {g.top, g.xl, g.xr, g.iw, g.xs, g.xe, fill_last};
  image img(g.width, g.height);
  const uint32_t values[] = {0, white, colour, black};
  for (int32_t y = 0; y < g.height; ++y)
    for (int32_t x = 0; x < g.width; ++x) {
      const bar_model::part p = bar_model::part_at(b, x, y);
      if (p != bar_model::part::none) img.at(x, y) = values[static_cast<int>(p)];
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
    ::testing::Values(fill_case{50, 100, 399},                   // F = 296: 297 coloured pixels
                      fill_case{1, 3, 300},                      // F = 197, the quotient truncated
                      fill_case{0, 100, 103},                    // one coloured column even at 0
                      fill_case{100, 100, 695},                  // full: XS to XE, nothing black
                      fill_case{4294967295u, 4294967295u, 695},  // product in 64 bits
                      // A maximum of 2^31 or more, divided as an unsigned value:
                      // F = 592 * 2^31 / (2^32 - 1) = 296.
                      fill_case{2147483648u, 4294967295u, 399},
                      fill_case{3221225472u, 4294967295u, 547},  // F = 444
                      fill_case{150, 100, 695},  // above maximum: a full bar, no further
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
  // The shared model, which the other tests use, gives the table's numbers.
  const bar_model::bar b = bar_model::bar_on(g.width, bar_model::top_row(g.height), 0, 1);
  EXPECT_EQ(g.top, b.top);
  EXPECT_EQ(g.xl, b.xl);
  EXPECT_EQ(g.xr, b.xr);
  EXPECT_EQ(g.iw, b.iw);
  EXPECT_EQ(g.xs, b.xs);
  EXPECT_EQ(g.xe, b.xe);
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

// What the drawing leaves at (x, y) on a sentinel buffer, from the shared
// model of the bar; nullopt where it writes nothing.
std::optional<uint32_t> model_pixel(int32_t w, int32_t t, uint32_t current, uint32_t maximum,
                                    uint32_t colour, int32_t x, int32_t y) {
  switch (bar_model::part_at(bar_model::bar_on(w, t, current, maximum), x, y)) {
    case bar_model::part::frame:
      return white;
    case bar_model::part::fill:
      return colour;
    case bar_model::part::track:
      return black;
    case bar_model::part::none:
      break;
  }
  return std::nullopt;
}

TEST(AllWidths, EveryPixelMatchesTheModelAndStaysInsideItsRow) {
  // Widths from the narrowest a screen may have (8) upwards; a store outside its
  // row would land in a neighbouring row and show up as a wrong pixel there.
  const uint32_t fills[][2] = {
      {0, 1}, {1, 3}, {2, 3}, {5, 5}, {6, 5}, {4294967295u, 1}, {4294967295u, 4294967295u}};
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

TEST(BarExtent, IsTheBoxOfThePixelsDrawn) {
  // The placement maps the device memory as far as this box reaches, so no
  // pixel drawn may lie outside it, and the box is no larger than the bar.
  std::vector<int32_t> widths;
  for (int32_t w = 8; w <= 40; ++w) widths.push_back(w);
  for (int32_t w : {800, 805, 1366}) widths.push_back(w);
  for (int32_t w : widths)
    for (int32_t h : {161, 200, 480})
      for (const auto &fill : {std::pair{0u, 1u}, std::pair{1u, 1u}, std::pair{7u, 2u}}) {
        const image img =
            drawn(w, h, int32_t(bar_model::top_row(h)), fill.first, fill.second, green);
        int32_t top = h, bottom = -1, left = w, right = -1;
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x)
            if (img.at(x, y) != sentinel) {
              top = std::min(top, y);
              bottom = std::max(bottom, y);
              left = std::min(left, x);
              right = std::max(right, x);
            }
        const bar_extent e = bar_extent_on(uint32_t(w), uint32_t(h));
        const std::string where = std::to_string(w) + "x" + std::to_string(h) + " at " +
                                  std::to_string(fill.first) + "/" + std::to_string(fill.second);
        EXPECT_EQ(top, e.top) << where;
        EXPECT_EQ(bottom, e.last_row) << where;
        EXPECT_EQ(left, e.first_column) << where;
        EXPECT_EQ(right, e.last_column) << where;
      }
}

TEST(PutPixel, StoresOneWordAtRowTimesWidthPlusColumn) {
  std::vector<uint32_t> words(12, sentinel);
  put_pixel(words.data(), 4, 3, 2, 0x12345678u);
  for (size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(i == 11 ? 0x12345678u : sentinel, words[i]) << "word " << i;
}

// A buffer far larger than 4 GiB that costs only the pages touched. nullptr
// where the address space is too small to hold one.
struct sparse_buffer {
  size_t bytes;
  void *memory = MAP_FAILED;
  explicit sparse_buffer(uint64_t size) : bytes(static_cast<size_t>(size)) {
    if (sizeof(size_t) > 4)
      memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~sparse_buffer() {
    if (memory != MAP_FAILED) munmap(memory, bytes);
  }
};

TEST(PutPixel, IndexBeyond32BitsReachesItsOwnRow) {
  // 65536 x 65537 words: the bar's rows from 65536 on lie past word 2^32; an
  // index formed in 32 bits would wrap to the top rows of the buffer.
  if (sizeof(void *) < 8) GTEST_SKIP() << "a 32-bit address space holds no such buffer";
  const int32_t w = 65536, h = 65577;
  sparse_buffer buffer(uint64_t{65536} * h * 4);
  ASSERT_NE(MAP_FAILED, buffer.memory);
  auto *words = static_cast<uint32_t *>(buffer.memory);
  put_pixel(words, w, 7, 65536, 0x12345678u);
  EXPECT_EQ(0x12345678u, words[(uint64_t{65536} << 16) + 7]);
  EXPECT_EQ(0u, words[7]) << "the wrapped index";

  draw_progress_bar(words, w, 65536, 1, 2, green);
  const bar_model::bar b = bar_model::bar_on(w, 65536, 1, 2);
  for (int64_t y = 65536; y <= 65536 + 40; y += 4)
    for (int64_t x : {b.xl - 1, b.xl, b.xs, b.fill_last, b.fill_last + 1, b.xr}) {
      const bar_model::part p = bar_model::part_at(b, x, y);
      const uint32_t expected = p == bar_model::part::frame  ? white
                                : p == bar_model::part::fill ? green
                                                             : 0u;  // track black or untouched 0
      EXPECT_EQ(expected, words[static_cast<uint64_t>(y) * w + x]) << x << "," << y;
    }
  for (int64_t x = 0; x < w; ++x) ASSERT_EQ(0u, words[x]) << "row 0, column " << x;
}

// ---- 16, 24 and 32 bits per pixel, padded rows, a panned screen ------------------

struct layout_case {
  const char *name;
  bar_model::layout layout;
};
void PrintTo(const layout_case &c, std::ostream *os) { *os << c.name; }

bar_model::layout padded(bar_model::layout l, uint32_t line_length) {
  l.line_length = line_length;
  return l;
}

constexpr bar_model::field f565_r = {11, 5}, f565_g = {5, 6}, f565_b = {0, 5};

class Depths : public ::testing::TestWithParam<layout_case> {};

TEST_P(Depths, EveryByteMatchesTheModelAndPaddingKeepsTheSentinel) {
  const bar_model::layout l = GetParam().layout;
  const uint8_t sentinel_byte = 0xa5;
  const uint32_t fills[][2] = {{0, 1}, {1, 3}, {37, 100}, {5, 5}, {6, 5}};
  for (const auto &fill : fills) {
    std::vector<uint8_t> memory(bar_model::memory_bytes(l), sentinel_byte);
    std::vector<uint8_t> expected = memory;
    bar_model::paint_run(&expected, l, fill[0], fill[1], 0x00ff8000u);

    const pixel_surface surface = {memory.data() + bar_model::byte_of(l, 0, 0), l.line_length,
                                   bar_model::bytes_per_pixel(l)};
    const bar_colours colours = {bar_model::device_value(l, white),
                                 bar_model::device_value(l, 0x00ff8000u),
                                 bar_model::device_value(l, black)};
    draw_progress_bar_on(&surface, int32_t(l.width), int32_t(bar_model::top_row(l.height)), fill[0],
                         fill[1], &colours);
    size_t differing = 0, first = memory.size();
    for (size_t i = 0; i < memory.size(); ++i)
      if (memory[i] != expected[i] && differing++ == 0) first = i;
    EXPECT_EQ(0u, differing) << GetParam().name << " at " << fill[0] << "/" << fill[1]
                             << ", first at byte " << first << " (row " << first / l.line_length
                             << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Depths,
    ::testing::Values(
        layout_case{"xrgb8888_800x480", bar_model::plain_layout(800, 480)},
        layout_case{"xrgb8888_rows_of_1408", padded(bar_model::plain_layout(1366, 200), 1408 * 4)},
        layout_case{"rgb565_1024x768",
                    bar_model::layout_with_depth(1024, 768, 16, f565_r, f565_g, f565_b)},
        layout_case{
            "rgb565_rows_padded",
            padded(bar_model::layout_with_depth(1366, 300, 16, f565_r, f565_g, f565_b), 2816)},
        layout_case{"bgr565", bar_model::layout_with_depth(805, 200, 16, {0, 5}, {5, 6}, {11, 5})},
        layout_case{"rgb555", bar_model::layout_with_depth(640, 200, 16, {10, 5}, {5, 5}, {0, 5})},
        layout_case{
            "rgb888_odd_width",
            padded(bar_model::layout_with_depth(805, 200, 24, {16, 8}, {8, 8}, {0, 8}), 2416)},
        layout_case{"bgr888", bar_model::layout_with_depth(800, 200, 24, {0, 8}, {8, 8}, {16, 8})},
        layout_case{
            "rgb565_panned_lower_half",
            bar_model::panned(bar_model::layout_with_depth(1024, 200, 16, f565_r, f565_g, f565_b),
                              1024, 400, 0, 200)},
        layout_case{"xrgb8888_panned_sideways",
                    bar_model::panned(bar_model::plain_layout(640, 200), 800, 300, 160, 60)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Depths, SixteenBitStoresAreOneHalfwordEach) {
  // Two pixels of RGB565 0xfc00 (orange) stored low byte first: 00 fc 00 fc.
  std::vector<uint8_t> row(8, 0xa5);
  const pixel_surface surface = {row.data(), row.size(), 2};
  store_pixel(&surface, 1, 0, 0xfc00u);
  store_pixel(&surface, 2, 0, 0xfc00u);
  EXPECT_EQ((std::vector<uint8_t>{0xa5, 0xa5, 0x00, 0xfc, 0x00, 0xfc, 0xa5, 0xa5}), row);
  const pixel_surface packed = {row.data(), row.size(), 3};
  store_pixel(&packed, 1, 0, 0x00ff8000u);
  EXPECT_EQ((std::vector<uint8_t>{0xa5, 0xa5, 0x00, 0x00, 0x80, 0xff, 0xa5, 0xa5}), row);
}

}  // namespace
