#include "arguments.h"

#include <stdio.h>
#include <string.h>

namespace {

const char default_device_path[] = "/dev/fb0";
constexpr uint32_t default_colour = 0x00ffffffu;

void print_usage(const char *program) {
  // A program started with an empty argument vector has no name to show.
  fprintf(stderr, "%s [ -fb framebuffer ] [ -col #color ] current maximum\n",
          program ? program : "fbprogress");
}

// Goes through every argument in order; "-fb" and "-col" take the argument after
// them, whatever it looks like. Each colour is converted as the scan reaches it,
// so the first bad one ends the run. An option with nothing after it takes
// nothing: a "-fb" there then fails as a number, a "-col" as a colour.
int scan_options(int argc, char **argv, progress_settings *settings) {
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (strcmp(argv[i], "-fb") == 0) {
      if (has_value) {
        settings->device_path = argv[++i];
      }
    } else if (strcmp(argv[i], "-col") == 0) {
      if (!has_value || parse_colour(argv[++i], &settings->colour) != 0) {
        fputs("Color format error\n", stderr);
        return -1;
      }
    }
  }
  return 0;
}

}  // namespace

int parse_colour(const char *text, uint32_t *colour) {
  if (text[0] == '#') {
    ++text;
  }
  unsigned int value = 0;
  if (sscanf(text, "%06x", &value) != 1) {
    return -1;
  }
  *colour = value;
  return 0;
}

int parse_progress_number(const char *text, uint32_t *value) {
  unsigned int number = 0;
  if (sscanf(text, "%u", &number) != 1) {
    return -1;
  }
  *value = number;
  return 0;
}

int read_settings(int argc, char **argv, progress_settings *settings) {
  settings->device_path = default_device_path;
  settings->colour = default_colour;
  settings->current = 0;
  settings->maximum = 0;
  if (argc < 2) {
    print_usage(argc > 0 ? argv[0] : nullptr);
    return -1;
  }
  if (scan_options(argc, argv, settings) != 0) {
    return -1;
  }
  // Counted in the whole vector, so with one argument the program's name is current.
  if (parse_progress_number(argv[argc - 2], &settings->current) != 0 ||
      parse_progress_number(argv[argc - 1], &settings->maximum) != 0 || settings->maximum == 0) {
    fputs("Format error with current progress and maximum progress\n", stderr);
    return -1;
  }
  return 0;
}
