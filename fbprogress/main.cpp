// fbprogress: draws a progress bar on a Linux framebuffer, once per run.
//
//   fbprogress [ -fb framebuffer ] [ -col #color ] current maximum
//   fbprogress --help | --version
//
// Status 0 after drawing, and after the help or the version; 1 when the
// device cannot be opened, queried or mapped, is too small for the bar or
// keeps its pixels in a format the bar cannot be drawn in, and when the help
// or the version cannot be written; 255 for the usage line and bad arguments.
#include <stdio.h>

#include "arguments.h"
#include "framebuffer.h"
#include "pixel_format.h"
#include "progress_bar.h"
#include "standard_streams.h"

namespace {

// The help and the version are the run's whole result: one that cannot be
// written (onto a full disk, say) is a failure.
int finish_output() {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    perror("Cannot write to standard output");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // First of all, so that no later open can become a standard stream.
  const bool streams_open = open_standard_streams();
  const run_request request = requested_run(argc, argv);
  if (request != run_draw) {
    if (request == run_help) {
      print_help(argv[0]);
    } else {
      printf("fbprogress %s\n", FBPROGRESS_VERSION);
    }
    return finish_output();
  }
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
