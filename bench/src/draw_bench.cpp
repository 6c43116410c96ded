// The drawing alone, in-process: the bar drawn into a plain buffer of the
// screen's size, as fbprogress does into the mapping, at 32 bits per pixel
// (draw_progress_bar, values stored unchanged) and at 16 and 24 (the general
// drawing on a surface in the device's layout). Reports pixels written per
// second (items_per_second) and the pixels one drawing writes. The bar's place
// and the pixels it covers come from the bar's module (bar_extent_on and the
// drawing itself), not from a second statement of its geometry.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "progress_bar.h"

namespace {

// A byte that no colour of the bar holds in any layout: a screen filled with
// it shows each pixel a drawing wrote.
constexpr unsigned char unwritten_byte = 0x5a;

// Pixels one drawing writes, as the drawing itself shows them: `draw` runs
// once on a screen of `words` words filled with unwritten_byte, and the pixels
// with a byte changed are counted inside `box`, the bar's extent (the drawing
// writes nothing outside it).
template <typename drawing>
int64_t pixels_written(size_t words, size_t row_bytes, uint32_t bytes_per_pixel,
                       const bar_extent &box, drawing draw) {
  std::vector<uint32_t> screen(words);
  auto *bytes = reinterpret_cast<unsigned char *>(screen.data());
  std::fill_n(bytes, words * sizeof(uint32_t), unwritten_byte);
  draw(screen.data());
  int64_t count = 0;
  for (int32_t y = box.top; y <= box.last_row; ++y) {
    for (int32_t x = box.first_column; x <= box.last_column; ++x) {
      const unsigned char *pixel =
          bytes + static_cast<size_t>(y) * row_bytes + static_cast<size_t>(x) * bytes_per_pixel;
      if (std::any_of(pixel, pixel + bytes_per_pixel,
                      [](unsigned char b) { return b != unwritten_byte; })) {
        ++count;
      }
    }
  }
  return count;
}

void draw(benchmark::State &state) {
  const auto width = static_cast<int32_t>(state.range(0));
  const auto height = static_cast<int32_t>(state.range(1));
  const auto bits = static_cast<uint32_t>(state.range(2));
  const uint32_t current = 37, maximum = 100;
  const size_t row_bytes = static_cast<size_t>(width) * (bits / 8);
  const size_t words = (row_bytes * height + 3) / 4;
  std::vector<uint32_t> screen(words, 0x00123456u);
  // Where fbprogress places the bar on this screen.
  const bar_extent box = bar_extent_on(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  // RGB565 or RGB888 values of white, 0x00a0ff and black, as the tool converts them.
  const bar_colours colours =
      bits == 16 ? bar_colours{0xffffu, 0x051fu, 0} : bar_colours{0xffffffu, 0x00a0ffu, 0};
  // The drawing measured.
  auto draw_on = [&](uint32_t *pixels) {
    if (bits == 32) {
      draw_progress_bar(pixels, width, box.top, current, maximum, 0x0000a0ffu);
    } else {
      const pixel_surface surface = {reinterpret_cast<unsigned char *>(pixels), row_bytes,
                                     bits / 8};
      draw_progress_bar_on(&surface, width, box.top, current, maximum, &colours);
    }
  };
  for (auto _ : state) {
    draw_on(screen.data());
    benchmark::DoNotOptimize(screen.data());
    benchmark::ClobberMemory();
  }
  const int64_t pixels = pixels_written(words, row_bytes, bits / 8, box, draw_on);
  state.SetItemsProcessed(state.iterations() * pixels);
  state.counters["pixels"] = static_cast<double>(pixels);
}

BENCHMARK(draw)
    ->Args({320, 240, 32})
    ->Args({800, 480, 32})
    ->Args({1280, 720, 32})
    ->Args({1920, 1080, 32})
    ->Args({3840, 2160, 32})
    ->Args({800, 480, 16})
    ->Args({1024, 768, 16})
    ->Args({1920, 1080, 16})
    ->Args({800, 480, 24})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
