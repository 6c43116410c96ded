// The simulated framebuffer as a client that nobody here wrote sees it: fbset
// asks for both screen records and prints what it is told.
#include <gtest/gtest.h>

#include <string>

#include "sim_env.h"

namespace {

// fbset's report on the framebuffer of the configuration `line` ($F: its memory).
tool_result fbset_info(const std::string &line) {
  // The newline ends the single configuration line, so callers pass it without one. The -i option
  // makes fbset print the fixed screen record too, which the Size, Type, Visual and LineLength
  // checks need.
  return make_sim(line + "\n").run_program(FBSET_BIN, {"-fb", "/dev/fb0", "-i"});
}

// This is a substring search, so the order of lines in the report does not matter. The newline at
// the end of most patterns pins the end of the line: "LineLength  : 3200\n" does not match 32000.
void expect_line(const std::string &text, const std::string &line) {
  EXPECT_NE(std::string::npos, text.find(line)) << "missing \"" << line << "\" in:\n" << text;
}

TEST(FbsetOnSimulator, ReportsTheSimulatedGeometryAndMemory) {
  ASSERT_STRNE("", FBSET_BIN) << "fbset is not installed (Debian package fbset)";
  const tool_result r = fbset_info("fb /dev/fb0 800x480 $F");
  ASSERT_EQ(0, r.status) << r.err;
  // The numbers are visible width and height, virtual width and height, then bits per pixel.
  expect_line(r.out, "geometry 800 480 800 480 32\n");
  // Each pair is length/offset, for red, green, blue and transparency; 0/24 is a transparency
  // field without bits.
  expect_line(r.out, "rgba 8/16,8/8,8/0,0/24\n");
  // 800 x 480 pixels of 4 bytes are 1536000 bytes, in rows of 3200.
  expect_line(r.out, "Size        : 1536000\n");
  expect_line(r.out, "Type        : PACKED PIXELS\n");
  expect_line(r.out, "Visual      : TRUECOLOR\n");
  expect_line(r.out, "LineLength  : 3200\n");
}

TEST(FbsetOnSimulator, ReportsAVirtualScreenLargerThanTheVisibleOne) {
  ASSERT_STRNE("", FBSET_BIN) << "fbset is not installed (Debian package fbset)";
  const tool_result r = fbset_info("fb /dev/fb0 1024x1200 $F visible=1024x600");
  ASSERT_EQ(0, r.status) << r.err;
  expect_line(r.out, "geometry 1024 600 1024 1200 32\n");
  // The memory covers the virtual screen, not the visible 600 rows: 1024 x 1200 x 4 = 4915200.
  expect_line(r.out, "Size        : 4915200\n");
  expect_line(r.out, "LineLength  : 4096\n");
}

TEST(FbsetOnSimulator, SeesTheRejectedScreenQuery) {
  ASSERT_STRNE("", FBSET_BIN) << "fbset is not installed (Debian package fbset)";
  const tool_result r = fbset_info("fb /dev/fb0 800x480 $F fail=query");
  EXPECT_NE(0, r.status);
  // "Invalid argument" is the system's text for EINVAL, so the simulated failure has to reach the
  // client as that errno.
  expect_line(r.err, "ioctl FBIOGET_VSCREENINFO: Invalid argument");
}

TEST(FbsetOnSimulator, ReportsDepthColourLayoutRowLengthAndMemory) {
  ASSERT_STRNE("", FBSET_BIN) << "fbset is not installed (Debian package fbset)";
  // Rows of 1024 pixels at 2 bytes need 2048 bytes, so line=2304 leaves 256 bytes of padding in
  // each. The memory is 2304 x 1536 = 3538944, padding included.
  const tool_result r = fbset_info(
      "fb /dev/fb0 1024x1536 $F visible=1024x768 offset=0,768 bpp=16 "
      "line=2304 memory=3538944");
  ASSERT_EQ(0, r.status) << r.err;
  expect_line(r.out, "geometry 1024 768 1024 1536 16\n");
  expect_line(r.out, "rgba 5/11,6/5,5/0,0/0\n");
  expect_line(r.out, "Size        : 3538944\n");
  expect_line(r.out, "LineLength  : 2304\n");
  expect_line(r.out, "Visual      : TRUECOLOR\n");
}

TEST(FbsetOnSimulator, ReportsTwentyFourBitsInTheGivenOrder) {
  ASSERT_STRNE("", FBSET_BIN) << "fbset is not installed (Debian package fbset)";
  // The odd width gives rows of 805 x 3 = 2415 bytes, not a multiple of 4, which shows that no
  // padding is added when line= is absent.
  const tool_result r = fbset_info("fb /dev/fb0 805x480 $F bpp=24 rgba=8/0,8/8,8/16,0/0");
  ASSERT_EQ(0, r.status) << r.err;
  expect_line(r.out, "geometry 805 480 805 480 24\n");
  expect_line(r.out, "rgba 8/0,8/8,8/16,0/0\n");
  expect_line(r.out, "LineLength  : 2415\n");
  expect_line(r.out, "Size        : 1159200\n");
}

TEST(FbsetOnSimulator, ReportsGrayscaleAndFourccModes) {
  ASSERT_STRNE("", FBSET_BIN) << "fbset is not installed (Debian package fbset)";
  tool_result r = fbset_info("fb /dev/fb0 800x480 $F bpp=8 grayscale=1");
  ASSERT_EQ(0, r.status) << r.err;
  expect_line(r.out, "grayscale true\n");
  expect_line(r.out, "Visual      : PSEUDOCOLOR\n");
  r = fbset_info("fb /dev/fb0 800x480 $F bpp=16 fourcc=YUYV");
  ASSERT_EQ(0, r.status) << r.err;
  expect_line(r.out, "Type        : 5 (UNKNOWN)\n");  // FB_TYPE_FOURCC
  expect_line(r.out, "Visual      : 6 (UNKNOWN)\n");  // FB_VISUAL_FOURCC
}

}  // namespace
