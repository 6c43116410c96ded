#include "progress_bar.h"

#include <stddef.h>

namespace {

// The bar's columns for one screen width. The products are formed in 64 bits
// so that no width a device can report overflows them; every quotient fits
// back into 32 bits, since it is below the width.
struct bar_columns {
  int32_t left;         // XL: the inner one of the two left frame columns
  int32_t right;        // XR: the outer one of the two right frame columns
  int32_t inner_span;   // IW: places the right inner corners and the track
  int32_t track_first;  // XS: first column of the track
  int32_t track_end;    // XE: first column after the black part of the track
  int32_t track_length;
};

bar_columns columns_for_width(int32_t width) {
  bar_columns c = {};
  c.left = width / 8;
  c.right = static_cast<int32_t>(int64_t{7} * width / 8);
  c.inner_span = static_cast<int32_t>(int64_t{6} * width / 8);
  c.track_length = c.inner_span - 8;
  c.track_first = c.left + 3;
  c.track_end = c.track_first + c.track_length;
  return c;
}

// Columns first to last inclusive of row y; nothing when last < first.
void paint_span(uint32_t *pixels, int32_t width, int32_t y, int32_t first, int32_t last,
                uint32_t colour) {
  for (int32_t x = first; x <= last; ++x) {
    put_pixel(pixels, width, x, y, colour);
  }
}

void draw_frame(uint32_t *pixels, int32_t width, int32_t top, const bar_columns &c) {
  const int32_t horizontal_rows[] = {top, top + 1, top + 39, top + 40};
  for (int32_t y : horizontal_rows) {
    paint_span(pixels, width, y, c.left, c.right - 1, bar_frame_colour);
  }

  const int32_t vertical_columns[] = {c.left - 1, c.left, c.right - 1, c.right};
  for (int32_t y = top + 1; y <= top + 39; ++y) {
    for (int32_t x : vertical_columns) {
      put_pixel(pixels, width, x, y, bar_frame_colour);
    }
  }

  // The inner corners follow XL + IW, which is XR - 1 for widths leaving 5 to 7 over
  // on division by 8, so the right ones need not touch the frame line.
  const int32_t corner_left = c.left + 1;
  const int32_t corner_right = c.left + c.inner_span - 2;
  put_pixel(pixels, width, corner_left, top + 2, bar_frame_colour);
  put_pixel(pixels, width, corner_right, top + 2, bar_frame_colour);
  put_pixel(pixels, width, corner_left, top + 38, bar_frame_colour);
  put_pixel(pixels, width, corner_right, top + 38, bar_frame_colour);
}

// Fill extent F = TL * current / maximum in 64 bits: TL widened with its sign,
// the two counts as unsigned values, so the product always fits.
int32_t fill_extent(int32_t track_length, uint32_t current, uint32_t maximum) {
  if (current > maximum) {
    current = maximum;  // never past the end of a full bar
  }
  const int64_t product = int64_t{track_length} * int64_t{current};
  return static_cast<int32_t>(product / int64_t{maximum});
}

}  // namespace

void put_pixel(uint32_t *pixels, int32_t width, int32_t x, int32_t y, uint32_t colour) {
  // The index is formed at the width of a pointer: on a 64-bit machine a large
  // screen can hold more words than a 32-bit int counts.
  pixels[static_cast<ptrdiff_t>(y) * width + x] = colour;
}

void draw_progress_bar(uint32_t *pixels, int32_t width, int32_t top, uint32_t current,
                       uint32_t maximum, uint32_t colour) {
  const bar_columns c = columns_for_width(width);
  draw_frame(pixels, width, top, c);

  // Columns XS to XS + F get the colour (F + 1 pixels, so that 0 still shows
  // one column), the rest of the track up to XE - 1 is painted black.
  const int32_t fill_last = c.track_first + fill_extent(c.track_length, current, maximum);
  for (int32_t y = top + 4; y <= top + 36; ++y) {
    paint_span(pixels, width, y, c.track_first, fill_last, colour);
    paint_span(pixels, width, y, fill_last + 1, c.track_end - 1, bar_track_colour);
  }
}
