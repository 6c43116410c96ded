#include "keeper_state.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "replace_file.h"

namespace {

constexpr const char *version_line = "clockdrift-keeper state";

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, its format checked by the compiler
bool appendf(char *text, size_t size, size_t *used, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// NOLINTNEXTLINE(cert-dcl50-cpp)
bool appendf(char *text, size_t size, size_t *used, const char *format, ...) {
  if (*used >= size) {
    return false;
  }
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text + *used, size - *used, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= size - *used) {
    return false;
  }
  *used += static_cast<size_t>(n);
  return true;
}

// The next line of `text` into `line` (without its newline); false at the end
// or for a line too long to be one of ours.
bool next_line(const char **text, char *line, size_t size) {
  if (**text == '\0') {
    return false;
  }
  const char *end = strchr(*text, '\n');
  if (!end) {
    return false;  // a file cut short has no last newline
  }
  size_t length = static_cast<size_t>(end - *text);
  if (length >= size) {
    return false;
  }
  memcpy(line, *text, length);
  line[length] = '\0';
  *text = end + 1;
  return true;
}

bool finite_all(const double *values, int count) {
  for (int i = 0; i < count; ++i) {
    if (!isfinite(values[i])) {
      return false;
    }
  }
  return true;
}

bool parse_anchor(const char *line, clock_anchor *out) {
  char kind[16];
  double values[3];
  int segment = 0;
  int end = 0;
  if (sscanf(line, "anchor %15s %d %lf %lf %lf%n", kind, &segment, &values[0], &values[1],
             &values[2], &end) != 5 ||
      line[end] != '\0' || !finite_all(values, 3)) {
    return false;
  }
  if (strcmp(kind, "none") == 0) {
    out->kind = anchor_none;
  } else if (strcmp(kind, "master") == 0) {
    out->kind = anchor_master;
  } else if (strcmp(kind, "drifter") == 0) {
    out->kind = anchor_drifter;
  } else {
    return false;
  }
  out->segment = segment;
  out->reference = values[0];
  out->raw = values[1];
  out->sigma = values[2];
  return true;
}

const char *anchor_name(int kind) {
  return kind == anchor_master ? "master" : kind == anchor_drifter ? "drifter" : "none";
}

bool parse_fields(const char **text, keeper_state *out) {
  char line[256];
  if (!next_line(text, line, sizeof line)) {
    return false;
  }
  if (strcmp(line, "drifter known") == 0) {
    out->drifter_known = true;
  } else if (strcmp(line, "drifter unknown") == 0) {
    out->drifter_known = false;
  } else {
    return false;
  }
  int learnt = 0;
  int end = 0;
  if (!next_line(text, line, sizeof line) ||
      sscanf(line, "frequency %lf %d%n", &out->frequency_ppm, &learnt, &end) != 2 ||
      line[end] != '\0' || !isfinite(out->frequency_ppm) || (learnt != 0 && learnt != 1)) {
    return false;
  }
  out->frequency_learnt = learnt == 1;
  return next_line(text, line, sizeof line) && parse_anchor(line, &out->anchor);
}

bool parse_points(const char *text, drift_history *history) {
  history->count = 0;
  char line[256];
  while (next_line(&text, line, sizeof line)) {
    if (history->count >= drift_history_capacity) {
      return false;
    }
    drift_point *point = &history->points[history->count];
    int end = 0;
    if (sscanf(line, "point %lf %lf %d%n", &point->at, &point->offset, &point->segment, &end) !=
            3 ||
        line[end] != '\0') {
      return false;
    }
    ++history->count;
  }
  return *text == '\0' && history_valid(history);
}

bool read_whole(int fd, char *text, size_t size) {
  size_t used = 0;
  while (used < size - 1) {
    ssize_t got = read(fd, text + used, size - 1 - used);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      break;
    }
    used += static_cast<size_t>(got);
  }
  text[used] = '\0';
  return true;
}

}  // namespace

void initial_keeper_state(keeper_state *out) {
  *out = keeper_state{};
  out->drifter_known = false;
  out->anchor.kind = anchor_none;
  out->history.count = 0;
}

int format_keeper_state(const keeper_state *state, char *text, size_t size) {
  size_t used = 0;
  const clock_anchor *a = &state->anchor;
  bool ok =
      appendf(text, size, &used, "%s %d\n", version_line, keeper_state_version) &&
      appendf(text, size, &used, "drifter %s\n", state->drifter_known ? "known" : "unknown") &&
      appendf(text, size, &used, "frequency %.6f %d\n", state->frequency_ppm,
              state->frequency_learnt ? 1 : 0) &&
      appendf(text, size, &used, "anchor %s %d %.6f %.6f %.6f\n", anchor_name(a->kind), a->segment,
              a->reference, a->raw, a->sigma);
  for (int i = 0; ok && i < state->history.count; ++i) {
    const drift_point *p = &state->history.points[i];
    ok = appendf(text, size, &used, "point %.6f %.6f %d\n", p->at, p->offset, p->segment);
  }
  return ok ? static_cast<int>(used) : -1;
}

int parse_keeper_state(const char *text, keeper_state *out) {
  initial_keeper_state(out);
  char line[256];
  int version = 0;
  int end = 0;
  if (!next_line(&text, line, sizeof line) ||
      sscanf(line, "clockdrift-keeper state %d%n", &version, &end) != 1 || line[end] != '\0') {
    return parse_damaged;
  }
  if (version > keeper_state_version) {
    return parse_newer;
  }
  if (version != keeper_state_version) {
    return parse_damaged;
  }
  keeper_state read;
  initial_keeper_state(&read);
  if (!parse_fields(&text, &read) || !parse_points(text, &read.history)) {
    return parse_damaged;
  }
  *out = read;
  return parse_ok;
}

int load_keeper_state(const char *path, keeper_state *out) {
  initial_keeper_state(out);
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT ? load_missing : load_unreadable;
  }
  struct stat st;
  char text[keeper_state_text_size];
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<size_t>(st.st_size) < sizeof text && read_whole(fd, text, sizeof text);
  close(fd);
  if (!ok) {
    return load_damaged;
  }
  int result = parse_keeper_state(text, out);
  if (result == parse_ok) {
    return load_ok;
  }
  initial_keeper_state(out);
  return result == parse_newer ? load_newer : load_damaged;
}

int save_keeper_state(const char *path, const keeper_state *state) {
  char text[keeper_state_text_size];
  int length = format_keeper_state(state, text, sizeof text);
  if (length < 0) {
    errno = EOVERFLOW;
    return -1;
  }
  return replace_file(path, text, static_cast<size_t>(length));
}
