// Drawing of the progress bar into a buffer of pixels.
//
// The general form draws on a pixel_surface: rows `row_bytes` apart, pixels of
// 2, 3 or 4 bytes, each value stored in the surface's own layout with one store
// of the pixel's size (low byte first, as a little-endian device keeps it).
// The 32-bit form is the same drawing on rows of `width` words, pixel (x, y) at
// word y * width + x, values stored unchanged (0x00RRGGBB on the usual 32-bit
// layout). Nothing is ever read back. The buffer may be a mapped framebuffer or
// a plain array, which is how the drawing is tested.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Colour of the frame and of the frame's inner corners.
constexpr uint32_t bar_frame_colour = 0x00ffffffu;
// Colour of the part of the track that is not filled.
constexpr uint32_t bar_track_colour = 0x00000000u;
// Rows the bar covers, from its top row.
constexpr int32_t bar_height_rows = 41;

// Rows a screen needs so that the bar, 41 rows from 3/4 of the height, fits.
constexpr uint32_t min_screen_rows = 161;
// Pixels a row needs so that the left frame column, W / 8 - 1, is not before it.
constexpr uint32_t min_screen_columns = 8;
// Widest row the drawing takes: its width is a signed 32-bit value.
constexpr uint32_t max_screen_columns = 0x7fffffffu;

// Whether a screen of this size holds every pixel of the bar.
bool screen_holds_bar(uint32_t width, uint32_t height);

// The bar's top row on a screen of this height: 6 * height / 8, the product
// in unsigned 32 bits.
int32_t bar_top_row(uint32_t height);

// The rectangle that holds every pixel the bar may write, on a screen that
// holds the bar: the frame's outer box (a full bar's fill ends inside it).
struct bar_extent {
  int32_t top;           // first row, bar_top_row of the height
  int32_t last_row;      // top + 40
  int32_t first_column;  // the outer left frame column, W / 8 - 1
  int32_t last_column;   // the outer right frame column, 7 * W / 8
};

// Where the bar lies on a screen of width x height pixels; only for a size
// that screen_holds_bar accepts.
bar_extent bar_extent_on(uint32_t width, uint32_t height);

// Where the bar is drawn: pixel (x, y) starts at byte
// origin + y * row_bytes + x * bytes_per_pixel.
struct pixel_surface {
  unsigned char *origin;     // first byte of pixel (0, 0)
  size_t row_bytes;          // bytes from the start of one row to the next
  uint32_t bytes_per_pixel;  // 2, 3 or 4
};

// The three values the bar is made of, already in the surface's layout.
struct bar_colours {
  uint32_t frame;  // frame and inner corners
  uint32_t fill;   // the coloured part of the track
  uint32_t track;  // the rest of the track
};

// Stores colour at word y * width + x. No bounds test: callers keep (x, y)
// inside the buffer.
void put_pixel(uint32_t *pixels, int32_t width, int32_t x, int32_t y, uint32_t colour);

// Stores the low bytes_per_pixel bytes of value at pixel (x, y) of the
// surface. No bounds test.
void store_pixel(const pixel_surface *surface, int32_t x, int32_t y, uint32_t value);

// Draws the frame, its inner corners and the track filled in proportion
// current / maximum, with the frame's top row at `top`, on a surface `width`
// pixels wide; no other pixel is written. maximum must not be 0. A current
// above maximum draws a full bar. The caller keeps rows top to top + 40 inside
// the surface and width at 8 or more, so that every frame column lies inside
// its row.
void draw_progress_bar_on(const pixel_surface *surface, int32_t width, int32_t top,
                          uint32_t current, uint32_t maximum, const bar_colours *colours);

// The same on rows of `width` 32-bit words: white frame, `colour` fill, black
// track, values unchanged.
void draw_progress_bar(uint32_t *pixels, int32_t width, int32_t top, uint32_t current,
                       uint32_t maximum, uint32_t colour);
