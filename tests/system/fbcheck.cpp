// Host side of the framebuffer check. It knows what the screen must show
// after a series of fbprogress runs on a screen that was first filled with a
// known pattern, computed here from the shared model of the bar and of the
// framebuffer's layout (tests/support/bar_geometry.h, not the tool's drawing
// code), and compares that with a screendump.
//
//   fbcheck pattern W H OUT.raw [LAYOUT]...
//        writes the pattern as the guest's framebuffer takes it: every row of
//        the virtual screen, line_length bytes each, in the device's format
//   fbcheck compare SHOT.png W H [LAYOUT]... [COLOUR CURRENT/MAXIMUM]...
//        compares SHOT with the visible screen after the given runs (in
//        order); writes SHOT.expected.png when they differ
//   fbcheck selftest   checks the geometry against worked examples
//
// W and H are the visible size; LAYOUT words describe the rest (defaults: a
// 32-bit XRGB screen that is all visible, rows W pixels long):
//   virtual=WxH  offset=X,Y  line=BYTES  bpp=16|24|32  rgb=R/O,G/O,B/O
//   (length/offset of each component, as fbset prints them)
//   widen=replicate|zero  how the display widens components of fewer than
//                         8 bits (QEMU's screendump, the default: replicate)
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bar_geometry.h"

namespace {

using Frame = std::vector<uint32_t>;  // 0x00RRGGBB, row after row

constexpr uint32_t white = bar_model::white;
constexpr uint32_t black = bar_model::black;

// The test pattern. Its red channel stays within 0x10..0xef, so no pattern
// pixel can equal white, black or a colour with red 0x00 or 0xff, also after
// a cut to 5 bits: a pixel the tool writes by mistake cannot look untouched.
uint32_t pattern_pixel(int x, int y) {
  uint32_t r = 0x10 + static_cast<uint32_t>((x * 3 + y * 5) % 0xe0);
  uint32_t g = static_cast<uint32_t>((x ^ y) & 0xff);
  uint32_t b = static_cast<uint32_t>((x + 7 * y) & 0xff);
  return r << 16 | g << 8 | b;
}

// Bytes between the end of a virtual row and the next row.
constexpr uint8_t padding_byte = 0x5a;

struct Screen {
  bar_model::layout layout;
  bool replicate = true;  // how the display widens short components
};

bool parse_field(const char*& p, bar_model::field* f, char end) {
  char* next = nullptr;
  unsigned long length = strtoul(p, &next, 10);
  if (next == p || *next != '/') return false;
  p = next + 1;
  unsigned long offset = strtoul(p, &next, 10);
  if (next == p || *next != end || length == 0 || length > 8 || offset > 31) return false;
  p = next + (end ? 1 : 0);
  *f = {static_cast<uint32_t>(offset), static_cast<uint32_t>(length)};
  return true;
}

// Reads one LAYOUT word into screen; false when it is none.
bool parse_layout_word(const char* word, Screen* screen) {
  bar_model::layout& l = screen->layout;
  unsigned a, b;
  char tail;
  if (sscanf(word, "virtual=%ux%u%c", &a, &b, &tail) == 2) {
    l.virtual_width = a;
    l.virtual_height = b;
  } else if (sscanf(word, "offset=%u,%u%c", &a, &b, &tail) == 2) {
    l.x_offset = a;
    l.y_offset = b;
  } else if (sscanf(word, "line=%u%c", &a, &tail) == 1) {
    l.line_length = a;
  } else if (sscanf(word, "bpp=%u%c", &a, &tail) == 1 && (a == 16 || a == 24 || a == 32)) {
    l.bits_per_pixel = a;
  } else if (strncmp(word, "rgb=", 4) == 0) {
    const char* p = word + 4;
    if (!parse_field(p, &l.red, ',') || !parse_field(p, &l.green, ',') ||
        !parse_field(p, &l.blue, '\0'))
      return false;
  } else if (strcmp(word, "widen=zero") == 0) {
    screen->replicate = false;
  } else if (strcmp(word, "widen=replicate") == 0) {
    screen->replicate = true;
  } else {
    return false;
  }
  return true;
}

// W, H and the LAYOUT words from argv[first]; *next is the first word after them.
bool parse_screen(int argc, char** argv, int first, Screen* screen, int* next) {
  if (first + 1 >= argc) return false;
  int w = atoi(argv[first]), h = atoi(argv[first + 1]);
  if (w <= 0 || h <= 0) return false;
  screen->layout = bar_model::plain_layout(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  bool line_given = false;
  int i = first + 2;
  for (; i < argc && strchr(argv[i], '='); ++i) {
    if (!parse_layout_word(argv[i], screen)) {
      fprintf(stderr, "fbcheck: bad layout word %s\n", argv[i]);
      return false;
    }
    line_given = line_given || strncmp(argv[i], "line=", 5) == 0;
  }
  bar_model::layout& l = screen->layout;
  if (!line_given) l.line_length = l.virtual_width * bar_model::bytes_per_pixel(l);
  if (l.x_offset + l.width > l.virtual_width || l.y_offset + l.height > l.virtual_height ||
      l.virtual_width * bar_model::bytes_per_pixel(l) > l.line_length) {
    fprintf(stderr, "fbcheck: the visible screen does not fit the virtual one\n");
    return false;
  }
  *next = i;
  return true;
}

// The device memory holding the pattern: every pixel of the virtual screen
// in the device's format, the rest of each row padding.
std::vector<uint8_t> pattern_memory(const bar_model::layout& l) {
  std::vector<uint8_t> memory(static_cast<size_t>(bar_model::memory_bytes(l)), padding_byte);
  uint32_t bytes = bar_model::bytes_per_pixel(l);
  for (uint32_t y = 0; y < l.virtual_height; ++y)
    for (uint32_t x = 0; x < l.virtual_width; ++x)
      bar_model::store(
          &memory, uint64_t{y} * l.line_length + uint64_t{x} * bytes,
          bar_model::device_value(l, pattern_pixel(static_cast<int>(x), static_cast<int>(y))),
          bytes);
  return memory;
}

// What the display shows of the visible screen held in memory.
Frame visible_frame(const Screen& screen, const std::vector<uint8_t>& memory) {
  const bar_model::layout& l = screen.layout;
  Frame frame(static_cast<size_t>(l.width) * l.height);
  for (uint32_t y = 0; y < l.height; ++y)
    for (uint32_t x = 0; x < l.width; ++x) {
      uint32_t value =
          bar_model::load(memory, bar_model::byte_of(l, x, y), bar_model::bytes_per_pixel(l));
      frame[static_cast<size_t>(y) * l.width + x] =
          bar_model::displayed_rgb(l, value, screen.replicate);
    }
  return frame;
}

struct Run {
  uint32_t colour;
  uint32_t current;
  uint32_t maximum;
};

bool parse_run(const char* colour_text, const char* values, Run* run) {
  const char* hex = colour_text[0] == '#' ? colour_text + 1 : colour_text;
  char* end = nullptr;
  run->colour = static_cast<uint32_t>(strtoul(hex, &end, 16));
  if (end == hex || *end != '\0' || strlen(hex) != 6) return false;
  unsigned long current, maximum;
  if (sscanf(values, "%lu/%lu", &current, &maximum) != 2 || maximum == 0) return false;
  run->current = static_cast<uint32_t>(current);
  run->maximum = static_cast<uint32_t>(maximum);
  return true;
}

bool read_png(const char* path, int* w, int* h, Frame* frame) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) {
    fprintf(stderr, "%s: %s\n", path, image.message);
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    fprintf(stderr, "%s: %s\n", path, image.message);
    return false;
  }
  *w = static_cast<int>(image.width);
  *h = static_cast<int>(image.height);
  frame->assign(static_cast<size_t>(*w) * *h, 0);
  for (size_t i = 0; i < frame->size(); ++i)
    (*frame)[i] = uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
  return true;
}

bool write_png(const std::string& path, int w, int h, const Frame& frame) {
  std::vector<uint8_t> rgb(frame.size() * 3);
  for (size_t i = 0; i < frame.size(); ++i) {
    rgb[3 * i] = static_cast<uint8_t>(frame[i] >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(frame[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(frame[i]);
  }
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

int write_pattern(const Screen& screen, const char* path) {
  std::vector<uint8_t> bytes = pattern_memory(screen.layout);
  FILE* file = fopen(path, "wb");
  if (!file) {
    perror(path);
    return 1;
  }
  bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = fclose(file) == 0 && ok;
  return ok ? 0 : 1;
}

int compare(const char* shot, const Screen& screen, const std::vector<Run>& runs) {
  int w = static_cast<int>(screen.layout.width), h = static_cast<int>(screen.layout.height);
  int shot_w, shot_h;
  Frame actual;
  if (!read_png(shot, &shot_w, &shot_h, &actual)) return 1;
  if (shot_w != w || shot_h != h) {
    printf("%s: %dx%d, expected %dx%d\n", shot, shot_w, shot_h, w, h);
    return 1;
  }
  std::vector<uint8_t> memory = pattern_memory(screen.layout);
  for (const Run& run : runs)
    bar_model::paint_run(&memory, screen.layout, run.current, run.maximum, run.colour);
  Frame expected = visible_frame(screen, memory);
  long differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      size_t i = static_cast<size_t>(y) * w + x;
      if (actual[i] == expected[i]) continue;
      if (++differing <= 10)
        printf("  (%d, %d): expected %06x, got %06x\n", x, y, expected[i], actual[i]);
    }
  if (differing == 0) {
    printf("%s: all %d pixels as expected\n", shot, w * h);
    return 0;
  }
  std::string expected_path = std::string(shot) + ".expected.png";
  write_png(expected_path, w, h, expected);
  printf("%s: %ld of %d pixels differ (expected frame: %s)\n", shot, differing, w * h,
         expected_path.c_str());
  return 1;
}

// --- self test: the geometry against the worked examples ------------------

// One run's bar as the self test reads it: what the run stores at a pixel.
struct Bar {
  bar_model::bar bar;
  uint32_t colour;
};

Bar bar_for(int w, int h, const Run& run) {
  return {
      bar_model::bar_on(w, bar_model::top_row(static_cast<uint32_t>(h)), run.current, run.maximum),
      run.colour};
}

bool bar_pixel(const Bar& bar, int x, int y, uint32_t* value) {
  switch (bar_model::part_at(bar.bar, x, y)) {
    case bar_model::part::frame:
      *value = white;
      return true;
    case bar_model::part::fill:
      *value = bar.colour;
      return true;
    case bar_model::part::track:
      *value = black;
      return true;
    case bar_model::part::none:
      break;
  }
  return false;
}

int failures = 0;

void expect_value(uint32_t expected, uint32_t actual, const char* what) {
  if (expected != actual) {
    printf("selftest: %s: %06x, expected %06x\n", what, actual, expected);
    ++failures;
  }
}

void expect_row(const Bar& bar, int y, int x_first, int x_last, bool painted, uint32_t colour,
                const char* what) {
  for (int x = x_first; x <= x_last; ++x) {
    uint32_t value = 0xdeadbeef;
    bool stored = bar_pixel(bar, x, y, &value);
    if (stored != painted || (painted && value != colour)) {
      printf("selftest: %s: (%d, %d) %s %06x\n", what, x, y, stored ? "stores" : "untouched",
             stored ? value : 0);
      ++failures;
      return;
    }
  }
}

int selftest() {
  const uint32_t c = 0x00ff8000;
  // 800 x 480: XL 100, XR 700, IW 600, XS 103, XE 695, top row 360.
  Bar half = bar_for(800, 480, Run{c, 50, 100});
  expect_row(half, 359, 0, 799, false, 0, "row above the bar");
  expect_row(half, 401, 0, 799, false, 0, "row below the bar");
  for (int y : {360, 400}) {
    expect_row(half, y, 100, 699, true, white, "outer frame row");
    expect_row(half, y, 99, 99, false, 0, "outer corner");
    expect_row(half, y, 700, 700, false, 0, "outer corner");
  }
  for (int y : {361, 399}) expect_row(half, y, 99, 700, true, white, "inner frame row");
  for (int y = 362; y <= 398; ++y) {
    expect_row(half, y, 99, 100, true, white, "left frame");
    expect_row(half, y, 699, 700, true, white, "right frame");
    expect_row(half, y, 98, 98, false, 0, "left of the frame");
    expect_row(half, y, 701, 701, false, 0, "right of the frame");
  }
  for (int y : {362, 398}) {
    expect_row(half, y, 101, 101, true, white, "left inner corner");
    expect_row(half, y, 698, 698, true, white, "right inner corner");
    expect_row(half, y, 102, 697, false, 0, "margin row");
  }
  for (int y : {363, 397}) expect_row(half, y, 101, 698, false, 0, "margin row");
  for (int y = 364; y <= 396; ++y) {
    expect_row(half, y, 101, 102, false, 0, "left margin");
    expect_row(half, y, 103, 399, true, c, "fill of 50/100");
    expect_row(half, y, 400, 694, true, black, "rest of 50/100");
    expect_row(half, y, 695, 698, false, 0, "right margin");
  }
  struct {
    uint32_t current, maximum;
    int fill_last;
  } fills[] = {{1, 3, 300}, {0, 100, 103}, {100, 100, 695}, {4294967295u, 4294967295u, 695}};
  for (const auto& f : fills) {
    Bar bar = bar_for(800, 480, Run{c, f.current, f.maximum});
    expect_row(bar, 380, 103, f.fill_last, true, c, "fill");
    if (f.fill_last < 694) expect_row(bar, 380, f.fill_last + 1, 694, true, black, "rest");
    expect_row(bar, 380, f.fill_last < 695 ? 695 : 696, 698, false, 0, "right margin");
  }
  // 805 wide: right frame at 703 and 704, inner corners at 701, black part ends at 697.
  Bar odd = bar_for(805, 480, Run{c, 0, 100});
  expect_row(odd, 370, 703, 704, true, white, "right frame, width 805");
  expect_row(odd, 362, 701, 701, true, white, "right inner corner, width 805");
  expect_row(odd, 362, 702, 702, false, 0, "beside the right inner corner, width 805");
  expect_row(odd, 380, 104, 697, true, black, "track, width 805");
  expect_row(odd, 380, 698, 702, false, 0, "right margin, width 805");
  // 640 x 480, the guest's screen: top row 360, XL 80, XR 560, XS 83, XE 555.
  Bar guest = bar_for(640, 480, Run{c, 37, 100});
  expect_row(guest, 360, 80, 559, true, white, "top frame row, 640");
  expect_row(guest, 364, 83, 83 + 174, true, c, "fill of 37/100, 640");
  expect_row(guest, 396, 83 + 175, 554, true, black, "rest of 37/100, 640");
  expect_row(guest, 396, 555, 558, false, 0, "right margin, 640");
  // The layouts: RGB565 as stored and as a display widens it.
  bar_model::layout rgb565 = bar_model::layout_with_depth(1024, 768, 16, {11, 5}, {5, 6}, {0, 5});
  expect_value(0xfc00, bar_model::device_value(rgb565, c), "ff8000 in RGB565");
  expect_value(0xf88000, bar_model::displayed_rgb(rgb565, 0xfc00, false), "RGB565 widened with 0");
  expect_value(0xff8200, bar_model::displayed_rgb(rgb565, 0xfc00, true), "RGB565 replicated");
  expect_value(0xf8fcf8, bar_model::displayed_rgb(rgb565, 0xffff, false), "white widened with 0");
  bar_model::layout bgr888 = bar_model::layout_with_depth(800, 600, 24, {0, 8}, {8, 8}, {16, 8});
  expect_value(0x0080ff, bar_model::device_value(bgr888, c), "ff8000 in BGR888");
  expect_value(c, bar_model::displayed_rgb(bgr888, 0x0080ff, false), "BGR888 shown");
  // A panned screen: visible (0, 0) is virtual row 768.
  bar_model::layout panned = bar_model::plain_layout(1366, 768);
  panned.virtual_height = 1536;
  panned.y_offset = 768;
  panned.line_length = 5464;
  expect_value(768 * 5464, static_cast<uint32_t>(bar_model::byte_of(panned, 0, 0)),
               "panned origin");
  printf("selftest: %s\n", failures == 0 ? "geometry as in the worked examples" : "FAILED");
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "selftest") == 0) return selftest();
  Screen screen;
  int next = 0;
  if (argc >= 5 && strcmp(argv[1], "pattern") == 0 && parse_screen(argc, argv, 2, &screen, &next) &&
      next == argc - 1)
    return write_pattern(screen, argv[argc - 1]);
  if (argc >= 5 && strcmp(argv[1], "compare") == 0 && parse_screen(argc, argv, 3, &screen, &next) &&
      (argc - next) % 2 == 0) {
    std::vector<Run> runs;
    for (int i = next; i < argc; i += 2) {
      Run run;
      if (!parse_run(argv[i], argv[i + 1], &run)) {
        fprintf(stderr, "fbcheck: bad run %s %s\n", argv[i], argv[i + 1]);
        return 2;
      }
      runs.push_back(run);
    }
    return compare(argv[2], screen, runs);
  }
  fprintf(stderr,
          "usage: fbcheck pattern W H [LAYOUT]... OUT.raw | compare SHOT.png W H [LAYOUT]... "
          "[COLOUR CUR/MAX]... | selftest\n");
  return 2;
}
