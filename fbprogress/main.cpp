// fbprogress: draws a progress bar on a Linux framebuffer, once per run.
//
//   fbprogress [ -fb framebuffer ] [ -col #color ] current maximum
//
// Status 0 after drawing, 1 when the device cannot be opened, queried, mapped
// or is too small for the bar, 255 for the usage line and bad arguments.
#include "arguments.h"
#include "framebuffer.h"
#include "progress_bar.h"

int main(int argc, char **argv) {
  progress_settings settings;
  if (read_settings(argc, argv, &settings) != 0) {
    return -1;
  }

  framebuffer_mapping fb;
  if (map_framebuffer(settings.device_path, &fb) != 0) {
    return 1;
  }

  draw_progress_bar(fb.pixels, static_cast<int32_t>(fb.width), bar_top_row(fb.height),
                    settings.current, settings.maximum, settings.colour);
  unmap_framebuffer(&fb);
  return 0;
}
