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
  colour_field transparency;  // length 0 where the layout has none
};

// Whether the bar can be drawn in the format the driver reports: 16, 24 or 32
// bits per pixel in packed-pixel true colour, red, green and blue each 1 to 8
// bits long inside the pixel, a transparency field either absent (length 0)
// or 1 to 8 bits long inside the pixel, and no two fields sharing a bit.
// Grayscale, FOURCC, non-standard, indexed and direct-colour formats are
// refused (a direct-colour screen shows a pixel through a colour map that the
// bar does not set). On refusal writes "Framebuffer pixel format not
// supported: " and what the device reports into `reason` (one line, no
// newline) and returns false.
bool pixel_layout_for(const fb_var_screeninfo *var, const fb_fix_screeninfo *fix,
                      pixel_layout *layout, char *reason, size_t reason_size);

// 0x00RRGGBB in the device's layout. On XRGB8888 (red, green and blue in
// bytes 2, 1 and 0, no transparency) the value is stored unchanged, its top
// byte too; on every other layout each field takes the top `length` bits of
// its 8-bit component, and a transparency field is all ones: opaque.
uint32_t device_colour(const pixel_layout *layout, uint32_t rgb);
