// The drawing for arbitrary screen sizes, progress values and colours, into a
// buffer of exactly width x height words (ASan guards its ends). Every screen
// that fbprogress accepts must hold every pixel drawn, and after the drawing
// each word must be what the bar's geometry says: frame white, fill in the
// colour, the rest of the track black, everything else untouched.
// The mapping length is checked for all 32-bit sizes against exact arithmetic.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "framebuffer.h"
#include "progress_bar.h"

namespace {

struct fuzz_input {
  uint32_t width, height, current, maximum, colour;
};

// What the bar is made of, from its geometry; pixels never written keep the sentinel.
std::vector<uint32_t> expected_image(const fuzz_input &in, int32_t top, uint32_t sentinel) {
  const int64_t w = in.width;
  std::vector<uint32_t> image(static_cast<size_t>(w) * in.height, sentinel);
  auto paint = [&](int64_t x, int64_t y, uint32_t value) {
    if (x < 0 || x >= w || y < 0 || y >= in.height) abort();  // outside the screen
    image[static_cast<size_t>(y * w + x)] = value;
  };
  const int32_t W = static_cast<int32_t>(in.width);
  const int64_t xl = W / 8, xr = 7 * static_cast<int64_t>(W) / 8, iw = 6 * static_cast<int64_t>(W) / 8;
  const int64_t tl = iw - 8, xs = xl + 3, xe = xs + tl;
  for (int64_t y : {top + 0, top + 1, top + 39, top + 40})
    for (int64_t x = xl; x <= xr - 1; ++x) paint(x, y, bar_frame_colour);
  for (int64_t y = top + 1; y <= top + 39; ++y)
    for (int64_t x : {xl - 1, xl, xr - 1, xr}) paint(x, y, bar_frame_colour);
  for (int64_t y : {top + 2, top + 38})
    for (int64_t x : {xl + 1, xl + iw - 2}) paint(x, y, bar_frame_colour);
  int64_t fill = tl * static_cast<int64_t>(in.current) / static_cast<int64_t>(in.maximum);
  if (in.current > in.maximum) fill = tl;  // a full bar: the fill never passes XE
  for (int64_t y = top + 4; y <= top + 36; ++y) {
    for (int64_t x = xs; x <= xs + fill; ++x) paint(x, y, in.colour);
    for (int64_t x = xs + fill + 1; x < xe; ++x) paint(x, y, bar_track_colour);
  }
  return image;
}

void check_mapping_length(uint32_t width, uint32_t height) {
  size_t length = 0;
  unsigned __int128 exact = static_cast<unsigned __int128>(width) * height * 4u;
  bool fits = exact <= static_cast<unsigned __int128>(SIZE_MAX);
  if (mapping_length(width, height, &length) != fits) abort();
  if (fits && length != exact) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input in;
  if (size < sizeof in) return 0;
  memcpy(&in, data, sizeof in);
  check_mapping_length(in.width, in.height);

  // Drawing sizes are kept small enough to check every pixel of the buffer.
  in.width %= 2100;
  in.height %= 800;
  if (in.maximum == 0) return 0;  // refused with the other number checks
  if (!screen_holds_bar(in.width, in.height)) return 0;

  int32_t top = bar_top_row(in.height);
  uint32_t sentinel = 0xdeadbeefu;
  while (sentinel == in.colour || sentinel == bar_frame_colour || sentinel == bar_track_colour) ++sentinel;
  std::vector<uint32_t> expected = expected_image(in, top, sentinel);

  size_t words = static_cast<size_t>(in.width) * in.height;
  uint32_t *pixels = new uint32_t[words];
  std::fill(pixels, pixels + words, sentinel);
  draw_progress_bar(pixels, static_cast<int32_t>(in.width), top, in.current, in.maximum, in.colour);
  if (!std::equal(pixels, pixels + words, expected.begin())) abort();
  delete[] pixels;
  return 0;
}
