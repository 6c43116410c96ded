#include "progress_bar.h"

#include <string.h>

namespace {

// The bar's rows, counted from its top row.
constexpr int32_t frame_thickness = 2;
constexpr int32_t bar_last_row = bar_height_rows - 1;
// The inner corner pixels sit just inside the frame, on its first and last
// inner rows.
constexpr int32_t corner_first_row = frame_thickness;
constexpr int32_t corner_last_row = bar_last_row - frame_thickness;
// Two rows of margin, never painted, lie between the frame and the track.
constexpr int32_t track_first_row = frame_thickness + 2;
constexpr int32_t track_last_row = bar_last_row - track_first_row;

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

unsigned char *pixel_address(const pixel_surface *s, int32_t x, int32_t y) {
  // Formed at the width of a pointer: a large screen holds more bytes than a
  // 32-bit int counts.
  return s->origin + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(s->row_bytes) +
         static_cast<ptrdiff_t>(x) * s->bytes_per_pixel;
}

// One store of the pixel's own size per pixel; the size is chosen once per
// span, not per pixel.
template <typename word>
void store_words(unsigned char *at, int32_t count, uint32_t value) {
  const word w = static_cast<word>(value);
  for (int32_t i = 0; i < count; ++i, at += sizeof w) {
    memcpy(at, &w, sizeof w);
  }
}

void store_triples(unsigned char *at, int32_t count, uint32_t value) {
  const unsigned char bytes[3] = {static_cast<unsigned char>(value),
                                  static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16)};
  for (int32_t i = 0; i < count; ++i, at += 3) {
    memcpy(at, bytes, 3);
  }
}

// Columns first to last inclusive of row y; nothing when last < first.
void paint_span(const pixel_surface *s, int32_t y, int32_t first, int32_t last, uint32_t value) {
  if (last < first) {
    return;
  }
  unsigned char *at = pixel_address(s, first, y);
  const int32_t count = last - first + 1;
  switch (s->bytes_per_pixel) {
    case 2:
      store_words<uint16_t>(at, count, value);
      break;
    case 3:
      store_triples(at, count, value);
      break;
    default:
      store_words<uint32_t>(at, count, value);
      break;
  }
}

void draw_frame(const pixel_surface *s, int32_t top, const bar_columns &c, uint32_t white) {
  // Two rows at the top and two at the bottom; the outer one of each pair
  // stops one column short on each side, which leaves the outermost corners out.
  paint_span(s, top, c.left, c.right - 1, white);
  paint_span(s, top + 1, c.left - 1, c.right, white);
  paint_span(s, top + bar_last_row - 1, c.left - 1, c.right, white);
  paint_span(s, top + bar_last_row, c.left, c.right - 1, white);

  for (int32_t y = top + frame_thickness; y <= top + bar_last_row - frame_thickness; ++y) {
    paint_span(s, y, c.left - 1, c.left, white);
    paint_span(s, y, c.right - 1, c.right, white);
  }

  // The inner corners follow XL + IW, which is XR - 1 for widths leaving 5 to 7 over
  // on division by 8, so the right ones need not touch the frame line.
  const int32_t corner_left = c.left + 1;
  const int32_t corner_right = c.left + c.inner_span - 2;
  const int32_t corner_rows[] = {corner_first_row, corner_last_row};
  for (int32_t row : corner_rows) {
    store_pixel(s, corner_left, top + row, white);
    store_pixel(s, corner_right, top + row, white);
  }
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

bool screen_holds_bar(uint32_t width, uint32_t height) {
  return height >= min_screen_rows && width >= min_screen_columns && width <= max_screen_columns;
}

int32_t bar_top_row(uint32_t height) { return static_cast<int32_t>((height * 6u) >> 3); }

bar_extent bar_extent_on(uint32_t width, uint32_t height) {
  const bar_columns c = columns_for_width(static_cast<int32_t>(width));
  const int32_t top = bar_top_row(height);
  return {top, top + bar_last_row, c.left - 1, c.right};
}

void put_pixel(uint32_t *pixels, int32_t width, int32_t x, int32_t y, uint32_t colour) {
  // The index is formed at the width of a pointer: on a 64-bit machine a large
  // screen can hold more words than a 32-bit int counts.
  pixels[static_cast<ptrdiff_t>(y) * width + x] = colour;
}

void store_pixel(const pixel_surface *surface, int32_t x, int32_t y, uint32_t value) {
  paint_span(surface, y, x, x, value);
}

void draw_progress_bar_on(const pixel_surface *surface, int32_t width, int32_t top,
                          uint32_t current, uint32_t maximum, const bar_colours *colours) {
  const bar_columns c = columns_for_width(width);
  draw_frame(surface, top, c, colours->frame);

  // Columns XS to XS + F get the colour (F + 1 pixels, so that 0 still shows
  // one column), the rest of the track up to XE - 1 is painted black.
  const int32_t fill_last = c.track_first + fill_extent(c.track_length, current, maximum);
  for (int32_t y = top + track_first_row; y <= top + track_last_row; ++y) {
    paint_span(surface, y, c.track_first, fill_last, colours->fill);
    paint_span(surface, y, fill_last + 1, c.track_end - 1, colours->track);
  }
}

// NOLINTNEXTLINE(readability-non-const-parameter): written through the surface
void draw_progress_bar(uint32_t *pixels, int32_t width, int32_t top, uint32_t current,
                       uint32_t maximum, uint32_t colour) {
  const pixel_surface surface = {reinterpret_cast<unsigned char *>(pixels),
                                 static_cast<size_t>(width) * sizeof(uint32_t), 4};
  const bar_colours colours = {bar_frame_colour, colour, bar_track_colour};
  draw_progress_bar_on(&surface, width, top, current, maximum, &colours);
}
