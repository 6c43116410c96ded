/*
 * Decides whether the reported pixel format is one the bar can be drawn in, and packs colours into
 * it. pixel_layout_for goes through the refusals in order; the first that applies fills the
 * reason, and the field positions are copied out only when none does. device_colour works from
 * that copy alone. Its shifts are defined only because the field lengths and offsets were checked
 * before, so it must not be given a layout that was refused.
 */
#include "pixel_format.h"

#include <linux/fb.h>
#include <stdio.h>

namespace {

const char refusal[] = "Framebuffer pixel format not supported: ";

// The offset is tested before the subtraction, which would otherwise wrap. On 16 bits per pixel a
// 5-bit field at offset 11 just fits (5 <= 16 - 11), while at offset 12 only 4 bits are left and
// it is refused. The limit of 8 keeps the shift by 8 - length in component from going negative.
bool field_fits(const fb_bitfield &field, uint32_t bits_per_pixel) {
  return field.length >= 1 && field.length <= 8 && field.msb_right == 0 &&
         field.offset < bits_per_pixel && field.length <= bits_per_pixel - field.offset;
}

// The field's bits within the pixel; only for a field that fits.
uint32_t field_bits(const fb_bitfield &field) { return ((1u << field.length) - 1) << field.offset; }

// Red, green and blue each fit, a transparency field is absent or fits, and
// no bit belongs to two fields.
bool fields_make_sense(const fb_var_screeninfo *var) {
  const uint32_t bpp = var->bits_per_pixel;
  const bool has_transparency = var->transp.length != 0;
  if (!field_fits(var->red, bpp) || !field_fits(var->green, bpp) || !field_fits(var->blue, bpp) ||
      (has_transparency && !field_fits(var->transp, bpp))) {
    return false;
  }
  const uint32_t red = field_bits(var->red);
  const uint32_t green = field_bits(var->green);
  const uint32_t blue = field_bits(var->blue);
  const uint32_t transparency = has_transparency ? field_bits(var->transp) : 0;
  return (red & green) == 0 && ((red | green) & blue) == 0 &&
         ((red | green | blue) & transparency) == 0;
}

void describe_fields(const fb_var_screeninfo *var, char *reason, size_t size) {
  char transparency[40] = "";
  if (var->transp.length != 0) {
    snprintf(transparency, sizeof transparency, ", transparency %u/%u", var->transp.length,
             var->transp.offset);
  }
  snprintf(reason, size,
           "%s%u bits per pixel with red %u/%u, green %u/%u, blue %u/%u%s (length/offset)", refusal,
           var->bits_per_pixel, var->red.length, var->red.offset, var->green.length,
           var->green.offset, var->blue.length, var->blue.offset, transparency);
}

// A FOURCC code keeps four printable characters, lowest byte first.
void describe_fourcc(uint32_t code, char *reason, size_t size) {
  char text[5];
  for (int i = 0; i < 4; ++i) {
    // Bytes outside printable ASCII become a question mark, which keeps the reason on one line;
    // 0x56595559 reads as YUYV.
    const char c = static_cast<char>(code >> (8 * i));
    text[i] = c >= 0x20 && c < 0x7f ? c : '?';
  }
  text[4] = '\0';
  snprintf(reason, size, "%sFOURCC %s", refusal, text);
}

// Keeps the top bits of the 8-bit component and moves them to the field's place: for 0x336699 and
// 6 green bits at offset 5, 0x66 >> 2 is 0x19, and 0x19 << 5 is 0x320.
uint32_t component(uint32_t rgb, uint32_t shift, const colour_field &field) {
  const uint32_t eight_bits = (rgb >> shift) & 0xffu;
  return (eight_bits >> (8 - field.length)) << field.offset;
}

bool same_field(const colour_field &field, uint32_t offset, uint32_t length) {
  return field.offset == offset && field.length == length;
}

bool is_xrgb8888(const pixel_layout *layout) {
  return layout->bytes_per_pixel == 4 && same_field(layout->red, 16, 8) &&
         same_field(layout->green, 8, 8) && same_field(layout->blue, 0, 8) &&
         layout->transparency.length == 0;
}

}  // namespace

bool pixel_layout_for(const fb_var_screeninfo *var, const fb_fix_screeninfo *fix,
                      pixel_layout *layout, char *reason, size_t reason_size) {
  const uint32_t bpp = var->bits_per_pixel;
  // Tested before the other fields because a grayscale value above 1 is itself the FOURCC code,
  // and the colour bit fields do not describe such a format.
  if (fix->type == FB_TYPE_FOURCC || var->grayscale > 1) {
    describe_fourcc(var->grayscale, reason, reason_size);
    return false;
  }
  if (var->grayscale == 1) {
    snprintf(reason, reason_size, "%sgrayscale at %u bits per pixel", refusal, bpp);
    return false;
  }
  if (var->nonstd != 0) {
    snprintf(reason, reason_size, "%snon-standard mode %u", refusal, var->nonstd);
    return false;
  }
  if (fix->type != FB_TYPE_PACKED_PIXELS) {
    snprintf(reason, reason_size, "%spixel type %u (not packed pixels)", refusal, fix->type);
    return false;
  }
  if (fix->visual != FB_VISUAL_TRUECOLOR) {
    snprintf(reason, reason_size, "%svisual %u (not true colour) at %u bits per pixel", refusal,
             fix->visual, bpp);
    return false;
  }
  if (bpp != 16 && bpp != 24 && bpp != 32) {
    snprintf(reason, reason_size, "%s%u bits per pixel", refusal, bpp);
    return false;
  }
  if (!fields_make_sense(var)) {
    describe_fields(var, reason, reason_size);
    return false;
  }
  layout->bytes_per_pixel = bpp / 8;
  layout->red = {var->red.offset, var->red.length};
  layout->green = {var->green.offset, var->green.length};
  layout->blue = {var->blue.offset, var->blue.length};
  layout->transparency = {var->transp.offset, var->transp.length};
  return true;
}

uint32_t device_colour(const pixel_layout *layout, uint32_t rgb) {
  if (is_xrgb8888(layout)) {
    return rgb;
  }
  const colour_field &t = layout->transparency;
  // All ones in the transparency field: 8 bits at offset 24 give 0xff000000, 1 bit at offset 15
  // gives 0x8000.
  const uint32_t opaque = t.length != 0 ? ((1u << t.length) - 1) << t.offset : 0;
  return component(rgb, 16, layout->red) | component(rgb, 8, layout->green) |
         component(rgb, 0, layout->blue) | opaque;
}
