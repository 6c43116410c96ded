// fb2png run as the demo runs it, its picture read back with libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

// FB2PNG_BIN is not defined in this code, so the build has to supply the path of the program under
// test.
const char *fb2png_path() { return FB2PNG_BIN; }

void write_words(const std::string &path, const std::vector<uint32_t> &words) {
  // The words go out in the host's byte order, as they would lie in mapped screen memory. On a
  // little-endian machine 0x00ff8000 becomes the bytes 00 80 ff 00.
  write_file(path, std::string(reinterpret_cast<const char *>(words.data()), words.size() * 4));
}

TEST(Fb2png, WritesEachWordAsItsRedGreenBlueBytes) {
  const std::string dir = make_test_dir("fb2png_colours");
  // 3 x 2 pixels and one word beyond them, as a driver's rounded-up memory has.
  write_words(dir + "/fb", {0x00ff8000u, 0x00000000u, 0xff123456u, 0x00ffffffu, 0x0000ff00u,
                            0x000000ffu, 0xcafef00du});
  tool_result r = run_tool(fb2png_path(), {"3", "2", dir + "/fb", dir + "/fb.png"});
  ASSERT_EQ(0, r.status) << r.err;

  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir + "/fb.png").c_str())) << image.message;
  EXPECT_EQ(3u, image.width);
  EXPECT_EQ(2u, image.height);
  // The format has to be set before PNG_IMAGE_SIZE, which works out the buffer from it: 3 x 2
  // pixels of 3 bytes make 18. png_image_finish_read then converts to the same format.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
  // The top byte is dropped, so 0xff123456 gives 12 34 56, and the seventh word, 0xcafef00d, must
  // not appear.
  const std::vector<png_byte> expected = {0xff, 0x80, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56,
                                          0xff, 0xff, 0xff, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff};
  EXPECT_EQ(expected, rgb);
}

TEST(Fb2png, RefusesAFileShorterThanTheScreen) {
  const std::string dir = make_test_dir("fb2png_short");
  write_words(dir + "/fb", {1, 2, 3});
  tool_result r = run_tool(fb2png_path(), {"2", "2", dir + "/fb", dir + "/fb.png"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("holds 3 of the 4 pixels")) << r.err;
}

TEST(Fb2png, RefusesBadSizes) {
  // A bad size ends with status 2 and the usage text, unlike the short file above, which ends with
  // 1. "12x" checks that digits followed by other characters are refused as well.
  for (const char *size : {"0", "x", "12x", ""}) {
    tool_result r = run_tool(fb2png_path(), {size, "2", "/dev/null", "/dev/null"});
    EXPECT_EQ(2, r.status) << size;
    EXPECT_NE(std::string::npos, r.err.find("Usage: fb2png")) << size;
  }
}

}  // namespace
