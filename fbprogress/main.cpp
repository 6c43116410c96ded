// fbprogress: draws a progress bar on a Linux framebuffer, once per run.
//
//   fbprogress [ -fb framebuffer ] [ -col #color ] current maximum
//
// Status 0 after drawing; 1 when the device cannot be opened, queried or
// mapped, is too small for the bar or keeps its pixels in a format the bar
// cannot be drawn in; 255 for the usage line and bad arguments.
#include "arguments.h"
#include "framebuffer.h"
#include "pixel_format.h"
#include "progress_bar.h"
#include "standard_streams.h"

int main(int argc, char **argv) {
  // First of all, so that no later open can become a standard stream.
  const bool streams_open = open_standard_streams();
  progress_settings settings;
  if (read_settings(argc, argv, &settings) != 0) {
    return -1;
  }
  if (!streams_open) {
    return 1;  // the device could become a stream, and there is nowhere safe to say so
  }

  framebuffer_mapping fb;
  if (map_framebuffer(settings.device_path, &fb) != 0) {
    return 1;
  }

  // Converted once per run, not per pixel.
  const bar_colours colours = {device_colour(&fb.layout, bar_frame_colour),
                               device_colour(&fb.layout, settings.colour),
                               device_colour(&fb.layout, bar_track_colour)};
  draw_progress_bar_on(&fb.screen, static_cast<int32_t>(fb.width), fb.top, settings.current,
                       settings.maximum, &colours);
  unmap_framebuffer(&fb);
  return 0;
}
