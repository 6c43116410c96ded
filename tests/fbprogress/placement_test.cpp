// Where the bar goes on a device's screen and how much of its memory is
// mapped for it, from the numbers a driver reports; and which pixel formats
// the bar is drawn in, with its colours in each. In-process, no device.
#include <gtest/gtest.h>
#include <linux/fb.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "framebuffer.h"
#include "pixel_format.h"

namespace {

// ---- Placement ----------------------------------------------------------------

screen_layout plain_screen(uint32_t w, uint32_t h, uint32_t bytes_per_pixel = 4) {
  // Starting from zero leaves both offsets at 0, so the visible screen begins at the first byte of
  // memory.
  screen_layout s = {};
  s.width = s.virtual_width = w;
  s.height = s.virtual_height = h;
  s.bytes_per_pixel = bytes_per_pixel;
  s.line_length = w * bytes_per_pixel;
  // line_length is a 32-bit field, so this product wraps for huge screens: 65536 x 65537 at 4
  // bytes gives 262144. Tests with such sizes set memory themselves afterwards.
  s.memory = s.line_length * h;
  return s;
}

TEST(Placement, PlainScreenMapsWidthTimesHeightTimesFourFromOffsetZero) {
  bar_placement p;
  screen_layout s = plain_screen(800, 480);
  ASSERT_EQ(placement_ok, place_bar(&s, &p));
  // The bar starts three quarters of the way down: 480 x 3 / 4 = 360.
  EXPECT_EQ(360, p.top);
  EXPECT_EQ(0u, p.origin);
  // The mapping takes in the whole visible screen, 480 rows of 3200 bytes, although the bar ends
  // earlier.
  EXPECT_EQ(size_t{1536000}, p.length);
  // The last pixel drawn is (700, 400): 400 rows of 3200 bytes, then 701 pixels.
  EXPECT_EQ(uint64_t{400} * 3200 + 701 * 4, p.bytes_drawn);

  s = plain_screen(805, 480);
  ASSERT_EQ(placement_ok, place_bar(&s, &p));
  EXPECT_EQ(size_t{1545600}, p.length);
}

TEST(Placement, PaddedRowsAreLineLengthApart) {
  // 1366 pixels of 2 bytes in rows of 2816 bytes (1408 pixels).
  screen_layout s = plain_screen(1366, 768, 2);
  // The pixels alone need 1366 x 2 = 2732 bytes, so 84 bytes of each row are padding. Code that
  // stepped by the width would draw the bar slanted.
  s.line_length = 2816;
  s.memory = 2816 * 768;
  bar_placement p;
  ASSERT_EQ(placement_ok, place_bar(&s, &p));
  EXPECT_EQ(576, p.top);
  // The last row drawn is 576 + 40 = 616, and the last column is seven eighths of the width, 1366
  // x 7 / 8 = 1195 rounded down. The 1 added makes the count include that last pixel.
  EXPECT_EQ(uint64_t{616} * 2816 + (1195 + 1) * 2, p.bytes_drawn);
  EXPECT_EQ(size_t{2816} * 768, p.length);
}

TEST(Placement, PannedScreenPutsTheBarOnTheVisibleRows) {
  // Double buffering: the visible screen is the lower half of the virtual one.
  screen_layout s = plain_screen(1024, 1536, 2);
  // Only the visible height shrinks; virtual_height stays 1536, so y_offset 768 plus 768 rows just
  // fits.
  s.height = 768;
  s.y_offset = 768;
  s.x_offset = 0;
  bar_placement p;
  ASSERT_EQ(placement_ok, place_bar(&s, &p));
  EXPECT_EQ(576, p.top) << "three quarters of the visible height";
  // The origin is a byte offset to the first visible pixel, here 768 rows of 2048 bytes. The
  // mapping still starts at the beginning of the memory, so its length counts the rows above as
  // well.
  EXPECT_EQ(size_t{768} * 2048, p.origin);
  EXPECT_EQ(size_t{1536} * 2048, p.length);

  // Panned sideways as well, on a screen narrower than its virtual rows.
  s = plain_screen(1024, 960);
  // The visible part still lies inside the virtual screen: 100 + 800 = 900 of 1024 columns and 240
  // + 480 = 720 of 960 rows.
  s.width = 800;
  s.height = 480;
  s.x_offset = 100;
  s.y_offset = 240;
  ASSERT_EQ(placement_ok, place_bar(&s, &p));
  EXPECT_EQ(360, p.top);
  EXPECT_EQ(size_t{240} * 4096 + 100 * 4, p.origin);
  // bytes_drawn is counted from the start of the memory, not from the origin. The rows are 4096
  // bytes apart because the virtual width of 1024 sets the distance, not the visible 800.
  EXPECT_EQ(p.origin + uint64_t{400} * 4096 + 701 * 4, p.bytes_drawn);
  EXPECT_EQ(size_t{720} * 4096, p.length) << "down to the last visible row";
}

TEST(Placement, MemoryOneByteShortOfTheBarIsRefused) {
  screen_layout s = plain_screen(800, 480);
  bar_placement p;
  // 400 x 3200 + 701 x 4 = 1282804. The bar fits exactly, although the whole screen would need
  // 1536000 bytes.
  s.memory = 1282804;  // ends with the last pixel drawn
  ASSERT_EQ(placement_ok, place_bar(&s, &p));
  EXPECT_EQ(size_t{1282804}, p.length) << "never past the memory";
  s.memory = 1282803;
  EXPECT_EQ(placement_memory_short, place_bar(&s, &p));
  // bytes_drawn has to be filled in on this refusal too, since the caller's message needs the
  // amount of memory that was missing.
  EXPECT_EQ(uint64_t{1282804}, p.bytes_drawn) << "what the message reports";
  s.memory = 0;
  EXPECT_EQ(placement_memory_short, place_bar(&s, &p));
}

TEST(Placement, LengthsThatWouldWrapIn32BitsAreRefusedByTheMemory) {
  // 65536 x 65537 x 4 is 262144 in 32-bit arithmetic; the bar ends far past
  // a 1 MiB device memory.
  screen_layout s = plain_screen(65536, 65537);
  s.line_length = 262144;
  s.memory = 1048576;
  bar_placement p;
  EXPECT_EQ(placement_memory_short, place_bar(&s, &p));
  // The sum is 12895617028, which needs 64 bits; cut to 32 bits it would read 10715140. The
  // uint64_t on the first factor keeps the expected value from wrapping as well.
  EXPECT_EQ(uint64_t{49192} * 262144 + (57344 + 1) * 4, p.bytes_drawn);
  // The largest values a driver can report: no product wraps.
  s = plain_screen(0x7fffffffu, 0xffffffffu);
  s.line_length = 0xffffffffu;
  // The virtual width is chosen so that a row of 4-byte pixels, 0xfffffffc bytes, still fits in
  // line_length. Otherwise the screen would be refused as inconsistent before its memory was
  // compared.
  s.virtual_width = 0x3fffffffu;
  s.width = 0x3fffffffu;
  s.memory = 0xffffffffu;
  EXPECT_EQ(placement_memory_short, place_bar(&s, &p));
}

// One screen that place_bar must refuse, with the reason it must give. The name becomes the suffix
// of the test's name, so it has to be unique and made of letters, digits and underscores.
struct refusal_case {
  const char *name;
  screen_layout screen;
  placement_result result;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as the type. Without it a failure would print the struct as raw bytes.
void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

// Returns a changed copy, so calls can be nested to alter several fields. The pointer to member
// lets one function set any 32-bit field. Nothing else is recomputed: a new width leaves
// line_length and memory as plain_screen set them.
screen_layout with(screen_layout s, uint32_t screen_layout::*field, uint32_t value) {
  s.*field = value;
  return s;
}

class PlacementRefusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(PlacementRefusal, NothingIsMapped) {
  bar_placement p;
  EXPECT_EQ(GetParam().result, place_bar(&GetParam().screen, &p));
  // The length must read 0 as well as the result being right, so that a refused screen never
  // carries a usable mapping size.
  EXPECT_EQ(0u, p.length);
}

// Each inconsistent case is one step over its limit: 101 + 700 = 801 of 800 columns, 81 + 400 =
// 481 of 480 rows, and 3199 bytes for rows that need 800 x 4 = 3200. With 160 visible rows the bar
// would start at 120 and end on row 160, while the last visible row is 159.
INSTANTIATE_TEST_SUITE_P(
    Screens, PlacementRefusal,
    ::testing::Values(refusal_case{"visible_160_rows",
                                   with(plain_screen(800, 480), &screen_layout::height, 160),
                                   placement_too_small},
                      refusal_case{"visible_7_columns",
                                   with(plain_screen(800, 480), &screen_layout::width, 7),
                                   placement_too_small},
                      refusal_case{"visible_past_virtual_width",
                                   with(with(plain_screen(800, 480), &screen_layout::width, 700),
                                        &screen_layout::x_offset, 101),
                                   placement_inconsistent},
                      refusal_case{"visible_past_virtual_height",
                                   with(with(plain_screen(800, 480), &screen_layout::height, 400),
                                        &screen_layout::y_offset, 81),
                                   placement_inconsistent},
                      refusal_case{"rows_shorter_than_the_virtual_width",
                                   with(plain_screen(800, 480), &screen_layout::line_length, 3199),
                                   placement_inconsistent}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Pixel formats ------------------------------------------------------------

struct format_case {
  // The name labels the test and its failure output, so it follows the same rules as in
  // refusal_case.
  const char *name;
  uint32_t bits_per_pixel;
  // An fb_bitfield is written offset first, then length, then msb_right, while the refusal
  // messages print length/offset. So {11, 5, 0} here appears as 5/11 in a message.
  fb_bitfield red, green, blue, transp;
  uint32_t grayscale, nonstd, type, visual;
  // Holds only the part after the fixed prefix, which the test adds before comparing.
  const char *refusal;            // nullptr: accepted
  // These are compared only for accepted formats; refused() fills them with zeros.
  uint32_t white, orange, black;  // 0xff8000 as the device stores it
};
void PrintTo(const format_case &c, std::ostream *os) { *os << c.name; }

// Builds a packed, true-colour case with grayscale and nonstd at 0. By default there is no
// transparency field and black is stored as 0; a format with transparency bits has to give its own
// black, since those bits are set there too.
format_case accepted(const char *name, uint32_t bpp, fb_bitfield r, fb_bitfield g, fb_bitfield b,
                     uint32_t white, uint32_t orange, fb_bitfield t = {0, 0, 0},
                     uint32_t black = 0) {
  return {name,    bpp,   r,      g,    b, t, 0, 0, FB_TYPE_PACKED_PIXELS, FB_VISUAL_TRUECOLOR,
          nullptr, white, orange, black};
}
// The default fields are a sound 5-6-5 layout. A case that leaves them out is therefore refused
// for its type, visual, depth or mode, not for its colour fields.
format_case refused(const char *name, uint32_t bpp, uint32_t grayscale, uint32_t nonstd,
                    uint32_t type, uint32_t visual, const char *refusal, fb_bitfield r = {11, 5, 0},
                    fb_bitfield g = {5, 6, 0}, fb_bitfield b = {0, 5, 0},
                    fb_bitfield t = {0, 0, 0}) {
  return {name, bpp, r, g, b, t, grayscale, nonstd, type, visual, refusal, 0, 0, 0};
}
// A true-colour layout whose fields make no sense.
format_case nonsense(const char *name, uint32_t bpp, fb_bitfield r, fb_bitfield g, fb_bitfield b,
                     fb_bitfield t, const char *refusal) {
  // Type, visual and mode are all acceptable here, which leaves the fields as the only ground for
  // refusal.
  return refused(name, bpp, 0, 0, FB_TYPE_PACKED_PIXELS, FB_VISUAL_TRUECOLOR, refusal, r, g, b, t);
}

class PixelFormat : public ::testing::TestWithParam<format_case> {};

TEST_P(PixelFormat, AcceptedWithItsColoursOrRefusedNamingWhatTheDeviceReports) {
  const format_case &c = GetParam();
  fb_var_screeninfo var = {};
  fb_fix_screeninfo fix = {};
  var.bits_per_pixel = c.bits_per_pixel;
  var.red = c.red;
  var.green = c.green;
  var.blue = c.blue;
  var.transp = c.transp;
  var.grayscale = c.grayscale;
  var.nonstd = c.nonstd;
  // Type and visual come from the fixed record, the rest from the variable one, so
  // pixel_layout_for needs both.
  fix.type = c.type;
  fix.visual = c.visual;
  pixel_layout layout = {};
  char reason[160] = "";
  const bool ok = pixel_layout_for(&var, &fix, &layout, reason, sizeof reason);
  if (c.refusal) {
    EXPECT_FALSE(ok);
    // The whole text is compared, not a part of it, so any change in the wording of a message has
    // to be made in the cases too.
    EXPECT_EQ(std::string("Framebuffer pixel format not supported: ") + c.refusal,
              std::string(reason));
    // The colour checks below are skipped, because a refused format has no expected colours.
    return;
  }
  ASSERT_TRUE(ok) << reason;
  EXPECT_EQ(c.bits_per_pixel / 8, layout.bytes_per_pixel);
  EXPECT_EQ(c.white, device_colour(&layout, 0x00ffffffu));
  // Orange has a different value in each component, so swapped fields show up, which white and
  // black cannot reveal. At 5-6-5, red 0xff keeps its top 5 bits, 31 << 11 = 0xf800, and green
  // 0x80 its top 6, 32 << 5 = 0x0400, together 0xfc00.
  EXPECT_EQ(c.orange, device_colour(&layout, 0x00ff8000u));
  EXPECT_EQ(c.black, device_colour(&layout, 0));
}

// Fields are refused when they pass the end of the pixel (green at 12 with 6 bits ends at 18 of
// 16), overlap (red at 12 to 19 meets green at 8 to 15), lack bits or have more than 8. Ten-bit
// red is refused even where 10 + 7 + 7 fills 24 bits exactly. In red_msb_right_32 the message
// shows ordinary numbers, because msb_right is not printed. Transparency is named only when it has
// bits. The FOURCC code is read from its lowest byte up: 59 55 59 56 is YUYV.
INSTANTIATE_TEST_SUITE_P(
    Formats, PixelFormat,
    ::testing::Values(
        accepted("xrgb8888", 32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, 0x00ffffffu, 0x00ff8000u),
        // Where the unused top byte is reported makes no difference.
        accepted("xrgb8888_padding_at_24", 32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, 0x00ffffffu,
                 0x00ff8000u, {24, 0, 0}),
        // Red and blue swapped, as some display controllers report.
        accepted("xbgr8888", 32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}, 0x00ffffffu, 0x000080ffu),
        accepted("rgbx8888", 32, {24, 8, 0}, {16, 8, 0}, {8, 8, 0}, 0xffffff00u, 0xff800000u),
        // A transparency field is set opaque, on black too.
        accepted("argb8888", 32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, 0xffffffffu, 0xffff8000u,
                 {24, 8, 0}, 0xff000000u),
        accepted("abgr8888", 32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}, 0xffffffffu, 0xff0080ffu,
                 {24, 8, 0}, 0xff000000u),
        accepted("bgra8888", 32, {8, 8, 0}, {16, 8, 0}, {24, 8, 0}, 0xffffffffu, 0x0080ffffu,
                 {0, 8, 0}, 0x000000ffu),
        // Fewer than 8 bits a component at 32 bits: the top bits, as at 16.
        accepted("xrgb6666", 32, {12, 6, 0}, {6, 6, 0}, {0, 6, 0}, 0x0003ffffu, 0x0003f800u),
        accepted("argb1555", 16, {10, 5, 0}, {5, 5, 0}, {0, 5, 0}, 0xffffu, 0xfe00u, {15, 1, 0},
                 0x8000u),
        accepted("rgb565", 16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}, 0xffffu, 0xfc00u),
        accepted("bgr565", 16, {0, 5, 0}, {5, 6, 0}, {11, 5, 0}, 0xffffu, 0x041fu),
        accepted("rgb555", 16, {10, 5, 0}, {5, 5, 0}, {0, 5, 0}, 0x7fffu, 0x7e00u),
        accepted("rgb888", 24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, 0xffffffu, 0xff8000u),
        accepted("bgr888", 24, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}, 0xffffffu, 0x0080ffu),
        refused("indexed_8", 8, 0, 0, FB_TYPE_PACKED_PIXELS, FB_VISUAL_PSEUDOCOLOR,
                "visual 3 (not true colour) at 8 bits per pixel"),
        // Shown through a colour map that nobody has set for the bar.
        refused("directcolour_32", 32, 0, 0, FB_TYPE_PACKED_PIXELS, FB_VISUAL_DIRECTCOLOR,
                "visual 4 (not true colour) at 32 bits per pixel", {16, 8, 0}, {8, 8, 0},
                {0, 8, 0}),
        refused("directcolour_16", 16, 0, 0, FB_TYPE_PACKED_PIXELS, FB_VISUAL_DIRECTCOLOR,
                "visual 4 (not true colour) at 16 bits per pixel"),
        refused("truecolour_8", 8, 0, 0, FB_TYPE_PACKED_PIXELS, FB_VISUAL_TRUECOLOR,
                "8 bits per pixel", {5, 3, 0}, {2, 3, 0}, {0, 2, 0}),
        refused("mono_1", 1, 0, 0, FB_TYPE_PACKED_PIXELS, FB_VISUAL_MONO10,
                "visual 1 (not true colour) at 1 bits per pixel"),
        refused("truecolour_4", 4, 0, 0, FB_TYPE_PACKED_PIXELS, FB_VISUAL_TRUECOLOR,
                "4 bits per pixel"),
        refused("grayscale_16", 16, 1, 0, FB_TYPE_PACKED_PIXELS, FB_VISUAL_TRUECOLOR,
                "grayscale at 16 bits per pixel"),
        refused("fourcc_yuyv", 16, 0x56595559u, 0, FB_TYPE_FOURCC, FB_VISUAL_FOURCC, "FOURCC YUYV"),
        refused("nonstd_32", 32, 0, 1, FB_TYPE_PACKED_PIXELS, FB_VISUAL_TRUECOLOR,
                "non-standard mode 1"),
        refused("planes_16", 16, 0, 0, FB_TYPE_PLANES, FB_VISUAL_TRUECOLOR,
                "pixel type 1 (not packed pixels)"),
        refused("green_past_the_pixel", 16, 0, 0, FB_TYPE_PACKED_PIXELS, FB_VISUAL_TRUECOLOR,
                "16 bits per pixel with red 5/11, green 6/12, blue 5/0 (length/offset)", {11, 5, 0},
                {12, 6, 0}, {0, 5, 0}),
        refused("blue_without_bits", 24, 0, 0, FB_TYPE_PACKED_PIXELS, FB_VISUAL_TRUECOLOR,
                "24 bits per pixel with red 8/16, green 8/8, blue 0/0 (length/offset)", {16, 8, 0},
                {8, 8, 0}, {0, 0, 0}),
        refused("red_ten_bits", 24, 0, 0, FB_TYPE_PACKED_PIXELS, FB_VISUAL_TRUECOLOR,
                "24 bits per pixel with red 10/14, green 7/7, blue 7/0 (length/offset)",
                {14, 10, 0}, {7, 7, 0}, {0, 7, 0}),
        nonsense("no_fields_32", 32, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
                 "32 bits per pixel with red 0/0, green 0/0, blue 0/0 (length/offset)"),
        nonsense("red_past_the_pixel_32", 32, {28, 8, 0}, {8, 8, 0}, {0, 8, 0}, {0, 0, 0},
                 "32 bits per pixel with red 8/28, green 8/8, blue 8/0 (length/offset)"),
        nonsense("ten_bits_a_component_32", 32, {20, 10, 0}, {10, 10, 0}, {0, 10, 0}, {30, 2, 0},
                 "32 bits per pixel with red 10/20, green 10/10, blue 10/0, transparency 2/30 "
                 "(length/offset)"),
        nonsense("red_over_green_32", 32, {12, 8, 0}, {8, 8, 0}, {0, 8, 0}, {0, 0, 0},
                 "32 bits per pixel with red 8/12, green 8/8, blue 8/0 (length/offset)"),
        nonsense("blue_is_green_32", 32, {16, 8, 0}, {8, 8, 0}, {8, 8, 0}, {0, 0, 0},
                 "32 bits per pixel with red 8/16, green 8/8, blue 8/8 (length/offset)"),
        nonsense("transparency_over_red_32", 32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {20, 8, 0},
                 "32 bits per pixel with red 8/16, green 8/8, blue 8/0, transparency 8/20 "
                 "(length/offset)"),
        nonsense("transparency_past_the_pixel_32", 32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {28, 8, 0},
                 "32 bits per pixel with red 8/16, green 8/8, blue 8/0, transparency 8/28 "
                 "(length/offset)"),
        nonsense("red_msb_right_32", 32, {16, 8, 1}, {8, 8, 0}, {0, 8, 0}, {0, 0, 0},
                 "32 bits per pixel with red 8/16, green 8/8, blue 8/0 (length/offset)"),
        nonsense("green_over_red_16", 16, {11, 5, 0}, {4, 8, 0}, {0, 5, 0}, {0, 0, 0},
                 "16 bits per pixel with red 5/11, green 8/4, blue 5/0 (length/offset)"),
        nonsense("transparency_over_red_16", 16, {10, 5, 0}, {5, 5, 0}, {0, 5, 0}, {14, 1, 0},
                 "16 bits per pixel with red 5/10, green 5/5, blue 5/0, transparency 1/14 "
                 "(length/offset)")),
    [](const auto &info) { return std::string(info.param.name); });

// A colour word with a top byte (from "-col -1", say) is stored whole on
// XRGB8888, as it always was; every other layout takes only its components.
TEST(PixelFormat, TopByteOfTheColourReachesOnlyXrgb8888) {
  struct {
    const char *name;
    fb_bitfield red, green, blue, transp;
    // The order must match the colours array below, as both are read with the same index.
    uint32_t stored[3];  // 0xffffffff, 0xffffff05, 0x12345678
  } const cases[] = {
      {"xrgb8888",
       {16, 8, 0},
       {8, 8, 0},
       {0, 8, 0},
       {24, 0, 0},
       {0xffffffffu, 0xffffff05u, 0x12345678u}},
      {"xbgr8888",
       {0, 8, 0},
       {8, 8, 0},
       {16, 8, 0},
       {24, 0, 0},
       {0x00ffffffu, 0x0005ffffu, 0x00785634u}},
      {"argb8888",
       {16, 8, 0},
       {8, 8, 0},
       {0, 8, 0},
       {24, 8, 0},
       {0xffffffffu, 0xffffff05u, 0xff345678u}},
  };
  const uint32_t colours[] = {0xffffffffu, 0xffffff05u, 0x12345678u};
  for (const auto &c : cases) {
    fb_var_screeninfo var = {};
    fb_fix_screeninfo fix = {};
    // Depth, type and visual are the same for each case, so the results differ only through the
    // field positions and the transparency length.
    var.bits_per_pixel = 32;
    var.red = c.red;
    var.green = c.green;
    var.blue = c.blue;
    // Both xrgb8888 and xbgr8888 have a transparency length of 0 here, so the top byte is unused
    // in each. Only the order of red and blue tells them apart.
    var.transp = c.transp;
    fix.type = FB_TYPE_PACKED_PIXELS;
    fix.visual = FB_VISUAL_TRUECOLOR;
    pixel_layout layout = {};
    char reason[256] = "";
    // A refused layout ends the whole test, as the colours of an unfilled layout would mean
    // nothing.
    ASSERT_TRUE(pixel_layout_for(&var, &fix, &layout, reason, sizeof reason)) << reason;
    // For 0x12345678, xrgb8888 keeps the word as it is. On xbgr8888 red 0x34 goes to the lowest
    // byte, green 0x56 stays and blue 0x78 moves to offset 16, giving 0x00785634. On argb8888 the
    // top byte 0x12 is replaced by opaque 0xff, giving 0xff345678.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(c.stored[i], device_colour(&layout, colours[i])) << c.name << " " << colours[i];
  }
}

}  // namespace
