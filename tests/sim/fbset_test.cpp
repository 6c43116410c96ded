// The simulated framebuffer as a client that nobody here wrote sees it: fbset
// asks for both screen records and prints what it is told.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim_env.h"

namespace {

// fbset's report on the framebuffer of the configuration `line` ($F: its memory).
tool_result fbset_info(const std::string &line) {
  // The configuration text gets its closing newline here, so callers pass a bare line. That line
  // must name /dev/fb0, the device fbset is told to open. With -i fbset adds the fixed record
  // (Size, Type, Visual, LineLength) to the mode's geometry and rgba.
  return make_sim(line + "\n").run_program(FBSET_BIN, {"-fb", "/dev/fb0", "-i"});
}

void expect_line(const std::string &text, const std::string &line) {
  // A plain substring search: the newline that ends an expected line pins its end, so "LineLength
  // : 3200\n" does not match 32000. A miss does not stop the test, so one run shows every missing
  // line.
  EXPECT_NE(std::string::npos, text.find(line)) << "missing \"" << line << "\" in:\n" << text;
}

// What fbset reports of a simulated framebuffer: its line in the
// configuration, and lines fbset's report must hold.
struct fbset_case {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char *name;
  const char *config;
  std::vector<const char *> lines;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// fbset_case; without it a failure would show the parameter as raw bytes.
void PrintTo(const fbset_case &c, std::ostream *os) { *os << c.name; }

class FbsetReports : public testing::TestWithParam<fbset_case> {};

TEST_P(FbsetReports, WhatTheSimulatedFramebufferSays) {
  ASSERT_STRNE("", FBSET_BIN) << "fbset is not installed (Debian package fbset)";
  const tool_result r = fbset_info(GetParam().config);
  // Stops here on failure, since a failed run's output would only add misleading missing lines.
  ASSERT_EQ(0, r.status) << r.err;
  for (const char *line : GetParam().lines) expect_line(r.out, line);
}

// Without options a pixel has 32 bits: 800 * 4 = 3200 bytes a row, times 480 rows = 1536000. Size
// counts the virtual height, 4096 * 1200 = 4915200, and a given row length replaces the computed
// one, 2304 * 1536 = 3538944. At 24 bits rows are not padded: 805 * 3 = 2415.
INSTANTIATE_TEST_SUITE_P(
    FbsetOnSimulator, FbsetReports,
    testing::Values(fbset_case{"GeometryAndMemory",
                               "fb /dev/fb0 800x480 $F",
                               {"geometry 800 480 800 480 32\n", "rgba 8/16,8/8,8/0,0/24\n",
                                "Size        : 1536000\n", "Type        : PACKED PIXELS\n",
                                "Visual      : TRUECOLOR\n", "LineLength  : 3200\n"}},
                    fbset_case{"VirtualScreenLargerThanTheVisibleOne",
                               "fb /dev/fb0 1024x1200 $F visible=1024x600",
                               {"geometry 1024 600 1024 1200 32\n", "Size        : 4915200\n",
                                "LineLength  : 4096\n"}},
                    fbset_case{
                        "DepthColourLayoutRowLengthAndMemory",
                        "fb /dev/fb0 1024x1536 $F visible=1024x768 offset=0,768 bpp=16 line=2304 "
                        "memory=3538944",
                        {"geometry 1024 768 1024 1536 16\n", "rgba 5/11,6/5,5/0,0/0\n",
                         "Size        : 3538944\n", "LineLength  : 2304\n",
                         "Visual      : TRUECOLOR\n"}},
                    fbset_case{"TwentyFourBitsInTheGivenOrder",
                               "fb /dev/fb0 805x480 $F bpp=24 rgba=8/0,8/8,8/16,0/0",
                               {"geometry 805 480 805 480 24\n", "rgba 8/0,8/8,8/16,0/0\n",
                                "LineLength  : 2415\n", "Size        : 1159200\n"}},
                    fbset_case{"Grayscale",
                               "fb /dev/fb0 800x480 $F bpp=8 grayscale=1",
                               {"grayscale true\n", "Visual      : PSEUDOCOLOR\n"}},
                    fbset_case{"Fourcc",
                               "fb /dev/fb0 800x480 $F bpp=16 fourcc=YUYV",
                               // FB_TYPE_FOURCC, FB_VISUAL_FOURCC
                               {"Type        : 5 (UNKNOWN)\n", "Visual      : 6 (UNKNOWN)\n"}}),
    [](const testing::TestParamInfo<fbset_case> &info) { return std::string(info.param.name); });

TEST(FbsetOnSimulator, SeesTheRejectedScreenQuery) {
  ASSERT_STRNE("", FBSET_BIN) << "fbset is not installed (Debian package fbset)";
  const tool_result r = fbset_info("fb /dev/fb0 800x480 $F fail=query");
  EXPECT_NE(0, r.status);
  // The error is looked for on stderr, where fbset reports the failed ioctl with the text for
  // EINVAL.
  expect_line(r.err, "ioctl FBIOGET_VSCREENINFO: Invalid argument");
}

}  // namespace
