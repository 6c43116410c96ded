// The framebuffer device of fbprogress: opened read-write, asked for its
// virtual resolution and mapped from offset 0 as rows of 32-bit pixels.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct framebuffer_mapping {
  int fd;            // the open device, -1 when none
  uint32_t *pixels;  // the mapping, word y * width + x is pixel (x, y)
  size_t length;     // bytes mapped
  uint32_t width;    // xres_virtual: pixels to a row, also the row stride
  uint32_t height;   // yres_virtual: rows
};

// Rows the screen needs so that the bar, 41 rows from 3/4 of the height, fits.
constexpr uint32_t min_screen_rows = 161;
// Pixels a row needs so that the left frame column, W / 8 - 1, is not before it.
constexpr uint32_t min_screen_columns = 8;
// Widest row the drawing takes: its width is a signed 32-bit value.
constexpr uint32_t max_screen_columns = 0x7fffffffu;

// Whether a screen of this virtual size holds every pixel of the bar.
bool screen_holds_bar(uint32_t width, uint32_t height);

// width * height * 4 bytes without wrapping. false when that does not fit
// the address space.
bool mapping_length(uint32_t width, uint32_t height, size_t *length);

// The bar's top row: 6 * height / 8, the product in unsigned 32 bits.
int32_t bar_top_row(uint32_t height);

// Opens, queries and maps the device. On failure writes the reason to standard
// error, releases what it holds and returns -1; else 0.
int map_framebuffer(const char *path, framebuffer_mapping *fb);

// Releases the mapping, then the device.
void unmap_framebuffer(framebuffer_mapping *fb);
