#include "arguments.h"

#include <stdio.h>
#include <string.h>

namespace {

const char default_device_path[] = "/dev/fb0";
constexpr uint32_t default_colour = 0x00ffffffu;

const char usage_format[] = "%s [ -fb framebuffer ] [ -col #color ] current maximum\n";

// A program started with an empty argument vector has no name to show.
const char *shown_name(const char *program) { return program ? program : "fbprogress"; }

void print_usage(const char *program) { fprintf(stderr, usage_format, shown_name(program)); }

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

run_request requested_run(int argc, char **argv) {
  if (argc < 2) {
    return run_draw;
  }
  if (strcmp(argv[1], "--help") == 0) {
    return run_help;
  }
  if (strcmp(argv[1], "--version") == 0) {
    return run_version;
  }
  return run_draw;
}

void print_help(const char *program) {
  printf(usage_format, shown_name(program));
  fputs(
      "\n"
      "Draws a progress bar of current / maximum on a Linux framebuffer, once, and\n"
      "writes no pixel outside the bar.\n"
      "\n"
      "  -fb framebuffer  the framebuffer device (default /dev/fb0)\n"
      "  -col #color      the fill colour: up to six hexadecimal digits RRGGBB, the\n"
      "                   \"#\" optional (default ffffff, white)\n"
      "  current          the progress made, an unsigned decimal; above maximum it\n"
      "                   draws a full bar\n"
      "  maximum          the progress when done, an unsigned decimal, not 0\n"
      "  --help           print this help and exit\n"
      "  --version        print the version and exit\n"
      "\n"
      "-fb and -col may stand anywhere; current and maximum are the last two\n"
      "arguments; --help and --version count only as the first.\n"
      "\n"
      "Exit status: 0 when the bar is drawn; 1 when the framebuffer cannot be\n"
      "opened, queried or mapped, or cannot show the bar; 255 for bad arguments.\n",
      stdout);
}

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
