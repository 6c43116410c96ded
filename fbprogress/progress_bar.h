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
