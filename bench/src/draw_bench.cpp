// The drawing alone, in-process: the bar drawn into a plain buffer of the
// screen's size, as fbprogress does into the mapping, at 32 bits per pixel
// (draw_progress_bar, values stored unchanged) and at 16 and 24 (the general
// drawing on a surface in the device's layout). Reports pixels written per
// second (items_per_second) and the pixels one drawing writes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "progress_bar.h"

namespace {

// Pixels one drawing writes: four frame lines, four frame columns of 39 rows,
// four inner corners, and 33 track rows of TL pixels (TL + 1 when full).
int64_t pixels_written(int32_t width, uint32_t current, uint32_t maximum) {
  int32_t xl = width / 8, xr = 7 * width / 8, track = 6 * width / 8 - 8;
  int64_t fill = static_cast<int64_t>(track) * current / maximum;
  int64_t track_row = fill >= track ? track + 1 : track;
  return 4LL * (xr - xl) + 39 * 4 + 4 + 33 * track_row;
}

void draw(benchmark::State &state) {
  const auto width = static_cast<int32_t>(state.range(0));
  const auto height = static_cast<int32_t>(state.range(1));
  const auto bits = static_cast<uint32_t>(state.range(2));
  const uint32_t current = 37, maximum = 100;
  const size_t row_bytes = static_cast<size_t>(width) * (bits / 8);
  std::vector<uint32_t> screen((row_bytes * height + 3) / 4, 0x00123456u);
  const int32_t top = static_cast<int32_t>((static_cast<uint32_t>(height) * 6) >> 3);
  // RGB565 or RGB888 values of white, 0x00a0ff and black, as the tool converts them.
  const bar_colours colours =
      bits == 16 ? bar_colours{0xffffu, 0x051fu, 0} : bar_colours{0xffffffu, 0x00a0ffu, 0};
  const pixel_surface surface = {reinterpret_cast<unsigned char *>(screen.data()), row_bytes,
                                 bits / 8};
  for (auto _ : state) {
    if (bits == 32) {
      draw_progress_bar(screen.data(), width, top, current, maximum, 0x0000a0ffu);
    } else {
      draw_progress_bar_on(&surface, width, top, current, maximum, &colours);
    }
    benchmark::DoNotOptimize(screen.data());
    benchmark::ClobberMemory();
  }
  const int64_t pixels = pixels_written(width, current, maximum);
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
