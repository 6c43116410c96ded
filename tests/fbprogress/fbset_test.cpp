// The simulated framebuffer as a client that nobody here wrote sees it: fbset
// asks for both screen records and prints what it is told.
#include <gtest/gtest.h>

#include <string>

#include "tool_run.h"

namespace {

tool_result fbset_info(const std::string &dir, const std::string &line) {
  write_file(dir + "/devsim.conf", line + "\n");
  tool_options options;
  options.sim_config = dir + "/devsim.conf";
  return run_tool(FBSET_BIN, {"-fb", "/dev/fb0", "-i"}, options);
}

void expect_line(const std::string &text, const std::string &line) {
  EXPECT_NE(std::string::npos, text.find(line)) << "missing \"" << line << "\" in:\n" << text;
}

TEST(FbsetOnSimulator, ReportsTheSimulatedGeometryAndMemory) {
  ASSERT_STRNE("", FBSET_BIN) << "fbset is not installed (Debian package fbset)";
  const std::string dir = make_test_dir("fbset_800x480");
  const tool_result r = fbset_info(dir, "fb /dev/fb0 800x480 " + dir + "/fb0.raw");
  ASSERT_EQ(0, r.status) << r.err;
  expect_line(r.out, "geometry 800 480 800 480 32\n");
  expect_line(r.out, "rgba 8/16,8/8,8/0,0/24\n");
  expect_line(r.out, "Size        : 1536000\n");
  expect_line(r.out, "Type        : PACKED PIXELS\n");
  expect_line(r.out, "Visual      : TRUECOLOR\n");
  expect_line(r.out, "LineLength  : 3200\n");
}

TEST(FbsetOnSimulator, ReportsAVirtualScreenLargerThanTheVisibleOne) {
  ASSERT_STRNE("", FBSET_BIN) << "fbset is not installed (Debian package fbset)";
  const std::string dir = make_test_dir("fbset_virtual");
  const tool_result r =
      fbset_info(dir, "fb /dev/fb0 1024x1200 " + dir + "/fb0.raw visible=1024x600");
  ASSERT_EQ(0, r.status) << r.err;
  expect_line(r.out, "geometry 1024 600 1024 1200 32\n");
  expect_line(r.out, "Size        : 4915200\n");
  expect_line(r.out, "LineLength  : 4096\n");
}

TEST(FbsetOnSimulator, SeesTheRejectedScreenQuery) {
  ASSERT_STRNE("", FBSET_BIN) << "fbset is not installed (Debian package fbset)";
  const std::string dir = make_test_dir("fbset_query_fails");
  const tool_result r = fbset_info(dir, "fb /dev/fb0 800x480 " + dir + "/fb0.raw fail=query");
  EXPECT_NE(0, r.status);
  expect_line(r.err, "ioctl FBIOGET_VSCREENINFO: Invalid argument");
}

}  // namespace
