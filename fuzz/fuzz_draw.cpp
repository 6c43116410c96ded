// The drawing and the bar's placement for arbitrary screens, progress values
// and colours. Every screen that fbprogress accepts must hold every pixel
// drawn, and after the drawing each byte of the device memory must be what
// the shared model of the bar says (tests/support/bar_geometry.h): frame
// white, fill in the colour, the rest of the track black, in the device's
// layout; everything else, row padding included, untouched. The memory is a
// buffer of exactly its size (ASan guards its ends).
//
// Input: width, height, current, maximum, colour (five 32-bit words), then
// optionally a layout: format (0: XRGB8888, 1: RGB565, 2: BGR565, 3: RGB555,
// 4: RGB888, 5: BGR888, 6: XBGR8888, 7: ARGB8888, 8: RGBX8888, 9: ARGB1555),
// padding pixels per row, extra virtual columns and rows, the panning offset,
// and a signed change to the device memory. With a layout, the bar's colours
// are the tool's own conversion, checked against the model's.
#include <linux/fb.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "bar_geometry.h"
#include "framebuffer.h"
#include "pixel_format.h"
#include "progress_bar.h"

namespace {

struct fuzz_input {
  uint32_t width, height, current, maximum, colour;
};

struct layout_input {
  uint8_t format, padding;
  uint16_t extra_columns, extra_rows, x_offset, y_offset;
  int32_t memory_change;
};

bar_model::layout layout_for(uint32_t w, uint32_t h, const layout_input &e) {
  const bar_model::field r565 = {11, 5}, g565 = {5, 6}, b565 = {0, 5};
  const bar_model::field r888 = {16, 8}, g888 = {8, 8}, b888 = {0, 8};
  bar_model::layout l;
  switch (e.format % 10) {
    case 1:
      l = bar_model::layout_with_depth(w, h, 16, r565, g565, b565);
      break;
    case 2:
      l = bar_model::layout_with_depth(w, h, 16, b565, g565, r565);
      break;
    case 3:
      l = bar_model::layout_with_depth(w, h, 16, {10, 5}, {5, 5}, {0, 5});
      break;
    case 4:
      l = bar_model::layout_with_depth(w, h, 24, r888, g888, b888);
      break;
    case 5:
      l = bar_model::layout_with_depth(w, h, 24, b888, g888, r888);
      break;
    case 6:
      l = bar_model::layout_with_depth(w, h, 32, b888, g888, r888);
      break;
    case 7:
      l = bar_model::layout_with_depth(w, h, 32, r888, g888, b888, {24, 8});
      break;
    case 8:
      l = bar_model::layout_with_depth(w, h, 32, {24, 8}, {16, 8}, {8, 8});
      break;
    case 9:
      l = bar_model::layout_with_depth(w, h, 16, {10, 5}, {5, 5}, {0, 5}, {15, 1});
      break;
    default:
      l = bar_model::plain_layout(w, h);
      break;
  }
  return l;
}

// The placement for full 32-bit sizes against exact arithmetic: accepted
// exactly when the visible screen holds the bar, lies inside the virtual one
// and its rows, and the memory reaches the bar's last byte; then the mapping
// covers every byte drawn and stays inside the memory.
void check_placement(const fuzz_input &in, const layout_input &e) {
  const bar_model::layout l = layout_for(in.width, in.height, e);
  screen_layout s = {};
  s.width = in.width;
  s.height = in.height;
  s.x_offset = e.x_offset;
  s.y_offset = e.y_offset;
  s.virtual_width =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{in.width} + e.extra_columns, 0xffffffffu));
  s.virtual_height =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{in.height} + e.extra_rows, 0xffffffffu));
  s.bytes_per_pixel = bar_model::bytes_per_pixel(l);
  s.line_length = static_cast<uint32_t>(
      std::min<uint64_t>((uint64_t{s.virtual_width} + e.padding) * s.bytes_per_pixel, 0xffffffffu));
  const __int128 memory = static_cast<__int128>(s.line_length) * s.virtual_height + e.memory_change;
  s.memory = static_cast<uint32_t>(std::clamp<__int128>(memory, 0, 0xffffffffu));

  bar_placement p;
  const placement_result result = place_bar(&s, &p);
  const bool holds = in.height >= 161 && in.width >= 8 && in.width <= 0x7fffffffu;
  if (!holds) {
    if (result != placement_too_small) abort();
    return;
  }
  const bool inside = uint64_t{s.x_offset} + s.width <= s.virtual_width &&
                      uint64_t{s.y_offset} + s.height <= s.virtual_height &&
                      uint64_t{s.virtual_width} * s.bytes_per_pixel <= s.line_length;
  if (!inside) {
    if (result != placement_inconsistent) abort();
    return;
  }
  const bar_model::bar b = bar_model::bar_on(s.width, bar_model::top_row(s.height), 0, 1);
  const unsigned __int128 origin = static_cast<unsigned __int128>(s.y_offset) * s.line_length +
                                   uint64_t{s.x_offset} * s.bytes_per_pixel;
  const unsigned __int128 end = origin +
                                static_cast<unsigned __int128>(b.top + 40) * s.line_length +
                                static_cast<unsigned __int128>(b.xr + 1) * s.bytes_per_pixel;
  if (end > s.memory) {
    if (result != placement_memory_short || p.bytes_drawn != end) abort();
    return;
  }
  if (result != placement_ok || p.top != b.top || p.origin != origin || p.bytes_drawn != end ||
      p.length < end || p.length > s.memory)
    abort();
}

// The tool's colours for the model's layout, each checked against the model's
// value: the layout must be accepted and every conversion agree.
bar_colours tool_colours(const bar_model::layout &l, uint32_t colour) {
  fb_var_screeninfo var = {};
  fb_fix_screeninfo fix = {};
  var.bits_per_pixel = l.bits_per_pixel;
  var.red = {l.red.offset, l.red.length, 0};
  var.green = {l.green.offset, l.green.length, 0};
  var.blue = {l.blue.offset, l.blue.length, 0};
  var.transp = {l.transp.offset, l.transp.length, 0};
  fix.type = FB_TYPE_PACKED_PIXELS;
  fix.visual = FB_VISUAL_TRUECOLOR;
  pixel_layout layout;
  char reason[256];
  if (!pixel_layout_for(&var, &fix, &layout, reason, sizeof reason)) abort();
  const bar_colours colours = {device_colour(&layout, bar_model::white),
                               device_colour(&layout, colour),
                               device_colour(&layout, bar_model::black)};
  if (colours.frame != bar_model::device_value(l, bar_model::white) ||
      colours.fill != bar_model::device_value(l, colour) ||
      colours.track != bar_model::device_value(l, bar_model::black))
    abort();
  return colours;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input in;
  if (size < sizeof in) return 0;
  memcpy(&in, data, sizeof in);
  layout_input extra = {};
  const bool has_layout = size >= sizeof in + sizeof extra;
  if (has_layout) memcpy(&extra, data + sizeof in, sizeof extra);
  check_placement(in, extra);

  // Drawing sizes are kept small enough to check every byte of the memory.
  in.width %= 2100;
  in.height %= 800;
  extra.extra_columns %= 64;
  extra.extra_rows %= 64;
  extra.padding %= 16;
  extra.x_offset = extra.extra_columns ? extra.x_offset % (extra.extra_columns + 1) : 0;
  extra.y_offset = extra.extra_rows ? extra.y_offset % (extra.extra_rows + 1) : 0;
  if (in.maximum == 0) return 0;  // refused with the other number checks
  if (!screen_holds_bar(in.width, in.height)) return 0;

  bar_model::layout l = layout_for(in.width, in.height, extra);
  l.virtual_width = in.width + extra.extra_columns;
  l.virtual_height = in.height + extra.extra_rows;
  l.x_offset = extra.x_offset;
  l.y_offset = extra.y_offset;
  l.line_length = (l.virtual_width + extra.padding) * bar_model::bytes_per_pixel(l);
  // Any word: a top byte is stored on XRGB8888 and dropped by every other layout.
  const uint32_t colour = in.colour;

  uint8_t sentinel = 0xa5;
  const size_t bytes = static_cast<size_t>(bar_model::memory_bytes(l));
  std::vector<uint8_t> expected(bytes, sentinel);
  bar_model::paint_run(&expected, l, in.current, in.maximum, colour);

  uint8_t *memory = new uint8_t[bytes];
  std::fill(memory, memory + bytes, sentinel);
  const int32_t top = bar_top_row(in.height);
  if (!has_layout) {
    // The 32-bit entry, on rows of exactly the width.
    draw_progress_bar(reinterpret_cast<uint32_t *>(memory), static_cast<int32_t>(in.width), top,
                      in.current, in.maximum, colour);
  } else {
    const pixel_surface surface = {memory + bar_model::byte_of(l, 0, 0), l.line_length,
                                   bar_model::bytes_per_pixel(l)};
    const bar_colours colours = tool_colours(l, colour);
    draw_progress_bar_on(&surface, static_cast<int32_t>(in.width), top, in.current, in.maximum,
                         &colours);
  }
  if (!std::equal(memory, memory + bytes, expected.begin())) abort();
  delete[] memory;
  return 0;
}
