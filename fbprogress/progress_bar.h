// Drawing of the progress bar into a buffer of 32-bit pixels.
//
// The buffer holds rows of `width` words; pixel (x, y) is word y * width + x.
// Values are stored unchanged (0x00RRGGBB on the usual 32-bit layout) and
// nothing is ever read back. The buffer may be a mapped framebuffer or a plain
// array, which is how the drawing is tested.
#pragma once

#include <stdint.h>

// Colour of the frame and of the frame's inner corners.
constexpr uint32_t bar_frame_colour = 0x00ffffffu;
// Colour of the part of the track that is not filled.
constexpr uint32_t bar_track_colour = 0x00000000u;
// Rows the bar covers, from its top row.
constexpr int32_t bar_height_rows = 41;

// Stores colour at word y * width + x. No bounds test: callers keep (x, y)
// inside the buffer.
void put_pixel(uint32_t *pixels, int32_t width, int32_t x, int32_t y, uint32_t colour);

// Draws the frame, its inner corners and the track filled in proportion
// current / maximum, with the frame's top row at `top`; no other pixel is
// written. maximum must not be 0. A current above maximum draws a full bar.
// The caller keeps rows top to top + 40 inside the buffer and width at 8 or
// more, so that every frame column lies inside its row.
void draw_progress_bar(uint32_t *pixels, int32_t width, int32_t top, uint32_t current,
                       uint32_t maximum, uint32_t colour);
