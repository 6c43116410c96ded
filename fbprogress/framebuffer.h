// The framebuffer device of fbprogress: opened read-write, asked for both
// screen records, and mapped from offset 0 as far as the bar on the visible
// screen reaches, never past the device's memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pixel_format.h"
#include "progress_bar.h"

// What decides where a pixel goes, as the driver reports it.
struct screen_layout {
  uint32_t width, height;                  // xres, yres: the visible screen
  uint32_t x_offset, y_offset;             // xoffset, yoffset: its place in the virtual one
  uint32_t virtual_width, virtual_height;  // xres_virtual, yres_virtual
  uint32_t line_length;                    // bytes from one row to the next
  uint32_t bytes_per_pixel;                // 2, 3 or 4
  uint32_t memory;                         // smem_len: bytes of device memory
};

// Where the bar goes on a screen_layout, and how much to map for it.
struct bar_placement {
  int32_t top;           // the bar's top row on the visible screen
  size_t origin;         // byte of the visible screen's pixel (0, 0)
  uint64_t bytes_drawn;  // from offset 0 to the end of the last pixel drawn
  size_t length;         // bytes to map from offset 0
};

enum placement_result {
  placement_ok = 0,
  placement_too_small,     // the visible screen cannot hold the bar
  placement_inconsistent,  // the visible screen lies outside the virtual one or its rows
  placement_memory_short,  // the device memory ends before the bar does
};

struct framebuffer_mapping {
  int fd;                // the open device, -1 when none
  void *memory;          // the mapping, from offset 0 of the device memory
  size_t length;         // bytes mapped
  pixel_surface screen;  // the visible screen inside the mapping
  uint32_t width;        // xres: pixels of a visible row
  int32_t top;           // the bar's top row on the visible screen
  pixel_layout layout;   // how a colour is stored
};

// Places the bar on the visible screen. The mapping reaches from offset 0 to
// the end of the visible screen's last row, cut at the device memory, and so
// covers every pixel drawn; on a screen whose rows are the virtual width and
// whose memory holds it, that is virtual width x height x pixel size.
placement_result place_bar(const screen_layout *screen, bar_placement *placement);

// Opens, queries and maps the device. On failure writes the reason to standard
// error, releases what it holds and returns -1; else 0. Standard output and
// error must be open (see standard_streams.h), so that no message can reach
// the device.
int map_framebuffer(const char *path, framebuffer_mapping *fb);

// Releases the mapping, then the device.
void unmap_framebuffer(framebuffer_mapping *fb);
