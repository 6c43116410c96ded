// The device's pixel format: which layouts the bar can be drawn in, and the
// bar's colours converted once per run into the layout the driver reports.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct fb_var_screeninfo;
struct fb_fix_screeninfo;

// One colour component: its lowest bit and how many bits it has.
struct colour_field {
  uint32_t offset;
  uint32_t length;
};

struct pixel_layout {
  uint32_t bytes_per_pixel;  // 2, 3 or 4
  colour_field red, green, blue;
};

// Whether the bar can be drawn in the format the driver reports: 32 bits per
// pixel (values stored unchanged), or 16 and 24 bits per pixel with red, green
// and blue each 1 to 8 bits long inside the pixel, in packed-pixel true colour.
// Grayscale, FOURCC, non-standard and indexed formats are refused. On refusal
// writes "Framebuffer pixel format not supported: " and what the device
// reports into `reason` (one line, no newline) and returns false.
bool pixel_layout_for(const fb_var_screeninfo *var, const fb_fix_screeninfo *fix,
                      pixel_layout *layout, char *reason, size_t reason_size);

// 0x00RRGGBB in the device's layout: unchanged at 32 bits per pixel; at 16
// and 24 the top `length` bits of each 8-bit component, moved to its offset.
uint32_t device_colour(const pixel_layout *layout, uint32_t rgb);
