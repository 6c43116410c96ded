// The reference model of the progress bar, shared by the drawing's tests, the
// end-to-end tests, the fuzz target and the system test's screendump checker.
// It is written from the description of the picture (which pixels are frame,
// fill and track on a screen of a given width) and of a framebuffer's layout
// (visible size, panning offset, row length, depth and colour fields), never
// from the tool's own code, so that the tool is checked against it.
//
// Header only, standard C++ and nothing else, so that every test project
// (including the fuzz and system-test builds, which are projects of their
// own) can include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bar_model {

constexpr uint32_t white = 0x00ffffffu;
constexpr uint32_t black = 0x00000000u;

// The bar on a visible screen `width` pixels wide with its top row at `top`.
// All values are signed 64-bit, so that no width a device reports overflows.
struct bar {
  int64_t top;        // first row of the frame; the bar covers rows top to top + 40
  int64_t xl;         // left frame column (the inner one of the two)
  int64_t xr;         // right frame column (the outer one of the two)
  int64_t iw;         // inner span: the right inner corners are at xl + iw - 2
  int64_t xs;         // first column of the track
  int64_t xe;         // first column after the black part of the track
  int64_t fill_last;  // last column in the fill colour, xs + F
};

// The top row for a visible height: 6 * height / 8, the product in unsigned 32 bits.
inline int64_t top_row(uint32_t height) { return static_cast<uint32_t>(height * 6u) >> 3; }

// F = TL * current / maximum with both counts unsigned and the product in 64
// bits, never past a full bar.
inline bar bar_on(int64_t width, int64_t top, uint32_t current, uint32_t maximum) {
  const int32_t w = static_cast<int32_t>(width);
  bar b;
  b.top = top;
  b.xl = w / 8;
  b.xr = 7 * int64_t{w} / 8;
  b.iw = 6 * int64_t{w} / 8;
  const int64_t tl = b.iw - 8;
  b.xs = b.xl + 3;
  b.xe = b.xs + tl;
  const uint64_t shown = current < maximum ? current : maximum;
  b.fill_last = b.xs + tl * static_cast<int64_t>(shown) / static_cast<int64_t>(maximum);
  return b;
}

enum class part { none, frame, fill, track };

// What the drawing makes of pixel (x, y) of the visible screen.
inline part part_at(const bar &b, int64_t x, int64_t y) {
  const int64_t row = y - b.top;
  if (row < 0 || row > 40) return part::none;
  bool frame;
  if (row == 0 || row == 40)
    frame = x >= b.xl && x <= b.xr - 1;
  else if (row == 1 || row == 39)
    frame = x >= b.xl - 1 && x <= b.xr;
  else
    frame = x == b.xl - 1 || x == b.xl || x == b.xr - 1 || x == b.xr;
  const bool corner = (row == 2 || row == 38) && (x == b.xl + 1 || x == b.xl + b.iw - 2);
  if (frame || corner) return part::frame;
  if (row >= 4 && row <= 36 && x >= b.xs) {
    if (x <= b.fill_last) return part::fill;
    if (x < b.xe) return part::track;
  }
  return part::none;
}

// The columns and rows that can hold a bar pixel (for loops that need not
// visit the whole screen).
inline int64_t first_column(const bar &b) { return b.xl - 1; }
inline int64_t last_column(const bar &b) { return b.xr > b.fill_last ? b.xr : b.fill_last; }

// ---- Framebuffer layouts ------------------------------------------------------

struct field {
  uint32_t offset, length;
};

// Where a pixel of the visible screen lies in device memory, and how a colour
// is stored there.
struct layout {
  uint32_t width, height;                  // visible size
  uint32_t x_offset, y_offset;             // place of the visible screen in the virtual one
  uint32_t virtual_width, virtual_height;  // virtual size
  uint32_t line_length;                    // bytes from one row to the next
  uint32_t bits_per_pixel;                 // 16, 24 or 32
  field red, green, blue;
  field transp;  // transparency; length 0 where the layout has none
};

// A 32-bit XRGB screen whose rows are its width and whose visible screen is
// the whole virtual one.
inline layout plain_layout(uint32_t width, uint32_t height) {
  return {width, height, 0, 0, width, height, width * 4u, 32, {16, 8}, {8, 8}, {0, 8}, {0, 0}};
}

inline layout layout_with_depth(uint32_t width, uint32_t height, uint32_t bits_per_pixel, field red,
                                field green, field blue, field transp = {0, 0}) {
  return {width,          height, 0,     0,    width, height, width * (bits_per_pixel / 8),
          bits_per_pixel, red,    green, blue, transp};
}

// The usual 32-bit layout: red, green and blue in bytes 2, 1 and 0, the top
// byte unused.
inline bool is_xrgb8888(const layout &l) {
  auto is = [](field f, uint32_t offset, uint32_t length) {
    return f.offset == offset && f.length == length;
  };
  return l.bits_per_pixel == 32 && is(l.red, 16, 8) && is(l.green, 8, 8) && is(l.blue, 0, 8) &&
         l.transp.length == 0;
}

inline uint32_t bytes_per_pixel(const layout &l) { return l.bits_per_pixel / 8; }

// `l`'s visible screen shown at (x, y) of a virtual screen of
// virtual_width x virtual_height pixels, rows as long as the virtual width.
inline layout panned(layout l, uint32_t virtual_width, uint32_t virtual_height, uint32_t x,
                     uint32_t y) {
  l.virtual_width = virtual_width;
  l.virtual_height = virtual_height;
  l.x_offset = x;
  l.y_offset = y;
  l.line_length = virtual_width * bytes_per_pixel(l);
  return l;
}

// Bytes of device memory from offset 0 through the last virtual row.
inline uint64_t memory_bytes(const layout &l) { return uint64_t{l.line_length} * l.virtual_height; }

// Byte offset of pixel (x, y) of the visible screen.
inline uint64_t byte_of(const layout &l, int64_t x, int64_t y) {
  return (uint64_t{l.y_offset} + static_cast<uint64_t>(y)) * l.line_length +
         (uint64_t{l.x_offset} + static_cast<uint64_t>(x)) * bytes_per_pixel(l);
}

// 0x00RRGGBB as the device stores it: unchanged on XRGB8888, the top byte
// too; else the top `length` bits of each component at its offset, and the
// transparency field, where there is one, all ones (opaque).
inline uint32_t device_value(const layout &l, uint32_t rgb) {
  if (is_xrgb8888(l)) return rgb;
  auto put = [](uint32_t eight, field f) { return (eight >> (8 - f.length)) << f.offset; };
  const uint32_t opaque = l.transp.length ? ((1u << l.transp.length) - 1) << l.transp.offset : 0;
  return put((rgb >> 16) & 0xff, l.red) | put((rgb >> 8) & 0xff, l.green) |
         put(rgb & 0xff, l.blue) | opaque;
}

// Back from a stored value to 8-bit components, as a display shows it: each
// component's bits at the top of its byte and, with `replicate`, repeated
// below them (as a scaler widening 5 bits to 8 does); without, the low bits 0.
inline uint32_t displayed_rgb(const layout &l, uint32_t value, bool replicate) {
  if (is_xrgb8888(l)) return value & 0x00ffffffu;
  auto get = [&](field f) {
    uint32_t bits = (value >> f.offset) & ((1u << f.length) - 1);
    uint32_t eight = bits << (8 - f.length);
    if (replicate)
      for (uint32_t shift = f.length; shift < 8; shift += f.length) eight |= eight >> shift;
    return eight & 0xff;
  };
  return get(l.red) << 16 | get(l.green) << 8 | get(l.blue);
}

// One stored pixel, low byte first, as a little-endian device keeps it.
inline void store(std::vector<uint8_t> *memory, uint64_t at, uint32_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i)
    (*memory)[static_cast<size_t>(at + i)] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t load(const std::vector<uint8_t> &memory, uint64_t at, uint32_t bytes) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < bytes; ++i)
    value |= uint32_t{memory[static_cast<size_t>(at + i)]} << (8 * i);
  return value;
}

// Paints the bar of one run into a copy of device memory: the frame white,
// the fill in `colour` (0x00RRGGBB, or on XRGB8888 any word, stored as given),
// the rest of the track black, each in the layout's form. Pixels outside the
// bar are left as they are.
inline void paint_run(std::vector<uint8_t> *memory, const layout &l, uint32_t current,
                      uint32_t maximum, uint32_t colour) {
  const bar b = bar_on(l.width, top_row(l.height), current, maximum);
  const uint32_t values[] = {0, device_value(l, white), device_value(l, colour),
                             device_value(l, black)};
  for (int64_t y = b.top; y <= b.top + 40; ++y)
    for (int64_t x = first_column(b); x <= last_column(b); ++x) {
      const part p = part_at(b, x, y);
      if (p != part::none)
        store(memory, byte_of(l, x, y), values[static_cast<int>(p)], bytes_per_pixel(l));
    }
}

}  // namespace bar_model
