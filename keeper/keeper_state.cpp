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

#include "discipline.h"
#include "drift.h"
#include "replace_file.h"
#include "report.h"
#include "seconds.h"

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

// The bounds of what a file may hold (see state_refusal).
constexpr double earliest_time = static_cast<double>(earliest_rtc_time);
constexpr double latest_time = static_cast<double>(latest_rtc_time);
constexpr double largest_span = latest_time - earliest_time;
// A point's up time may pass the time since the point before it by the
// rounding of the two times and a read's error.
constexpr double up_slack_seconds = 1.0;

bool time_in_range(double t) { return t >= earliest_time && t <= latest_time; }
bool span_in_range(double s) { return s >= 0 && s <= largest_span; }
bool offset_in_range(double o) { return magnitude(o) <= largest_span; }

// One line split into its words (the field's name first).
constexpr int max_words = 8;
struct line_words {
  char text[256];
  const char *word[max_words];
  int count;
};

bool split_line(const char **text, line_words *out) {
  if (!next_line(text, out->text, sizeof out->text)) {
    return false;
  }
  out->count = 0;
  char *p = out->text;
  while (*p != '\0') {
    if (*p == ' ') {
      *p++ = '\0';
      continue;
    }
    if (out->count == max_words) {
      return false;
    }
    out->word[out->count++] = p;
    while (*p != '\0' && *p != ' ') {
      ++p;
    }
  }
  return true;
}

// How a value of a line reads: not a number at all (the file is damaged), or
// a number in or out of its range.
enum class value_check { damaged, in_range, out_of_range };

value_check number(const char *word, double *out) {
  char *end = nullptr;
  *out = strtod(word, &end);
  if (end == word || *end != '\0' || isnan(*out)) {
    return value_check::damaged;
  }
  return isfinite(*out) ? value_check::in_range : value_check::out_of_range;
}

value_check whole_number(const char *word, int *out) {
  char *end = nullptr;
  errno = 0;
  long long value = strtoll(word, &end, 10);
  if (end == word || *end != '\0') {
    return value_check::damaged;
  }
  if (errno == ERANGE || value < 0 || value > max_segment) {
    return value_check::out_of_range;
  }
  *out = static_cast<int>(value);
  return value_check::in_range;
}

bool flag(const char *word, bool *out) {
  if (strcmp(word, "0") != 0 && strcmp(word, "1") != 0) {
    return false;
  }
  *out = word[0] == '1';
  return true;
}

// Where one line's values go. On out_of_range, `bad` is the index of the word
// refused, `sub` the value's name within the line (or nullptr) and `dropped`
// what is not used.
struct line_check {
  value_check result;
  int bad;
  const char *sub;
  const char *dropped;
};

// Reads word i as a number in range by `in_range` into *out.
bool take(const line_words *w, int i, bool (*in_range)(double), double *out, const char *sub,
          line_check *c) {
  value_check v = number(w->word[i], out);
  if (v == value_check::in_range && !in_range(*out)) {
    v = value_check::out_of_range;
  }
  if (v != value_check::in_range && c->result != value_check::damaged) {
    if (c->result == value_check::in_range || v == value_check::damaged) {
      c->bad = i;
      c->sub = sub;
    }
    c->result = v;
  }
  return v == value_check::in_range;
}

// A point's up time, negative when not known.
bool up_in_range(double up) { return up < 0 || span_in_range(up); }
bool frequency_in_range(double ppm) { return magnitude(ppm) <= max_frequency_ppm; }
bool moment_in_range(double t) { return t == 0 || time_in_range(t); }

void read_drifter(const line_words *w, keeper_state *s, line_check *c) {
  bool known = strcmp(w->word[1], "known") == 0;
  if (!known && strcmp(w->word[1], "unknown") != 0) {
    c->result = value_check::damaged;
  }
  s->drifter_known = known;
}

void read_frequency(const line_words *w, keeper_state *s, line_check *c) {
  c->dropped = "no frequency is learnt";
  if (!flag(w->word[2], &s->frequency_learnt)) {
    c->result = value_check::damaged;
  }
  if (!take(w, 1, frequency_in_range, &s->frequency_ppm, nullptr, c)) {
    s->frequency_ppm = 0;
    s->frequency_learnt = false;
  }
}

void read_anchor(const line_words *w, keeper_state *s, line_check *c) {
  clock_anchor *a = &s->anchor;
  const char *kind = w->word[1];
  a->kind = strcmp(kind, "master") == 0    ? anchor_master
            : strcmp(kind, "drifter") == 0 ? anchor_drifter
                                           : anchor_none;
  if (a->kind == anchor_none && strcmp(kind, "none") != 0) {
    c->result = value_check::damaged;
    return;
  }
  value_check v = whole_number(w->word[2], &a->segment);
  if (v != value_check::in_range) {
    *c = {v, 2, "segment", nullptr};
  }
  c->dropped = "the frequency's anchor is dropped";
  // Every value is read, so that a damaged one is found after one out of range.
  bool reference = take(w, 3, moment_in_range, &a->reference, "reference", c);
  bool raw = take(w, 4, span_in_range, &a->raw, "raw", c);
  bool sigma = take(w, 5, span_in_range, &a->sigma, "sigma", c);
  if (!reference || !raw || !sigma || v != value_check::in_range) {
    s->anchor = clock_anchor{};
    a->kind = anchor_none;
  }
}

// The moments and the last run: one number each.
void read_moment(double *field, bool (*in_range)(double), const line_words *w, line_check *c) {
  if (!take(w, 1, in_range, field, nullptr, c)) {
    *field = 0;
  }
}
void read_certain_at(const line_words *w, keeper_state *s, line_check *c) {
  c->dropped = "no certain moment is kept";
  read_moment(&s->certain_at, moment_in_range, w, c);
}
void read_master_seen_at(const line_words *w, keeper_state *s, line_check *c) {
  c->dropped = "the master's last sighting is forgotten";
  read_moment(&s->master_seen_at, moment_in_range, w, c);
}
// The last run's four values hold together: one refused marks them all
// (negative) to be dropped.
void read_run_value(double *field, bool (*in_range)(double), const line_words *w, line_check *c) {
  c->dropped = "the last run is forgotten (the time up is not known)";
  if (!take(w, 1, in_range, field, nullptr, c)) {
    *field = -1.0;
  }
}
void read_last_run_at(const line_words *w, keeper_state *s, line_check *c) {
  read_run_value(&s->last_run_at, moment_in_range, w, c);
}
void read_last_run_boot(const line_words *w, keeper_state *s, line_check *c) {
  read_run_value(&s->last_run_boot, moment_in_range, w, c);
}
void read_last_run_raw(const line_words *w, keeper_state *s, line_check *c) {
  read_run_value(&s->last_run_raw, span_in_range, w, c);
}
void read_up_since_newest(const line_words *w, keeper_state *s, line_check *c) {
  read_run_value(&s->up_since_newest, span_in_range, w, c);
}

void read_master_jump(const line_words *w, keeper_state *s, line_check *c) {
  if (!flag(w->word[1], &s->master_jump_pending)) {
    c->result = value_check::damaged;
  }
  c->dropped = "no master jump is pending";
  bool offset = take(w, 2, offset_in_range, &s->master_jump_offset, "offset", c);
  bool at = take(w, 3, moment_in_range, &s->master_jump_at, "at", c);
  if (!offset || !at) {
    s->master_jump_pending = false;
    s->master_jump_offset = 0;
    s->master_jump_at = 0;
  }
}

constexpr const char *prior_names[] = {"none", "shell_keeper", "adjtime"};

void read_prior_source(const line_words *w, keeper_state *s, line_check *c) {
  for (int i = 0; i < 3; ++i) {
    if (strcmp(w->word[1], prior_names[i]) == 0) {
      s->prior_source = static_cast<drift_prior_source>(i);
      return;
    }
  }
  c->result = value_check::damaged;
}

// The named lines before the points, and the first version that has each.
struct field_rule {
  const char *name;
  int since;
  int values;
  void (*read)(const line_words *, keeper_state *, line_check *);
};
constexpr field_rule field_rules[] = {
    {"drifter", 1, 1, read_drifter},
    {"frequency", 1, 2, read_frequency},
    {"anchor", 1, 5, read_anchor},
    {"certain_at", 2, 1, read_certain_at},
    {"master_seen_at", 2, 1, read_master_seen_at},
    {"last_run_at", 2, 1, read_last_run_at},
    {"last_run_boot", 2, 1, read_last_run_boot},
    {"last_run_raw", 2, 1, read_last_run_raw},
    {"up_since_newest", 2, 1, read_up_since_newest},
    {"master_jump", 2, 3, read_master_jump},
    {"prior_source", 2, 1, read_prior_source},
};
constexpr int field_count = sizeof field_rules / sizeof field_rules[0];
// Version 1 has the first three.
constexpr int first_version_fields = 3;

// Notes a refused value of line `line`; the caller has dropped it.
void refuse(state_refusals *r, int line, const line_words *w, const line_check *c) {
  char field[sizeof r->first[0].field];
  snprintf(field, sizeof field, "%s%s%s", w->word[0], c->sub ? " " : "", c->sub ? c->sub : "");
  note_refusal(r, keeper_state_suffix, line, field, w->word[c->bad], c->dropped);
}

// A line's check as it starts: in range until a value says otherwise.
line_check fresh_check() { return {value_check::in_range, 1, nullptr, nullptr}; }

bool read_point(const line_words *w, int version, drift_point *p, line_check *c) {
  p->up = -1.0;
  value_check v = whole_number(w->word[3], &p->segment);
  if (v != value_check::in_range) {
    *c = {v, 3, "segment", nullptr};
  }
  c->dropped = "the point is dropped";
  bool at = take(w, 1, time_in_range, &p->at, "at", c);
  bool offset = take(w, 2, offset_in_range, &p->offset, "offset", c);
  bool ok = at && offset && v == value_check::in_range;
  if (!ok || version < 2 || c->result == value_check::damaged) {
    return ok;
  }
  c->dropped = "its up time is not known";
  if (!take(w, 4, up_in_range, &p->up, "up", c) || p->up < 0) {
    p->up = -1.0;
  }
  return true;
}

// Whether a point's up time fits in the time since the point before it.
bool up_fits(const drift_history *h, const drift_point *p) {
  return p->up < 0 || h->count == 0 ||
         p->up <= p->at - h->points[h->count - 1].at + up_slack_seconds;
}

// The points, from `w` (the first line after the named fields, if any) on.
bool parse_points(const char **text, int version, line_words *w, bool have_line, int line,
                  keeper_state *out, state_refusals *refused) {
  drift_history *history = &out->history;
  history->count = 0;
  const int values = version < 2 ? 3 : 4;
  for (; have_line; have_line = split_line(text, w), ++line) {
    if (w->count != 1 + values || strcmp(w->word[0], "point") != 0 ||
        history->count >= drift_history_capacity) {
      return false;
    }
    drift_point point;
    line_check c = fresh_check();
    bool kept = read_point(w, version, &point, &c);
    if (c.result == value_check::damaged) {
      return false;
    }
    if (kept && !up_fits(history, &point)) {
      c = {value_check::out_of_range, 4, "up", "its up time is not known"};
      point.up = -1.0;
    }
    if (c.result == value_check::out_of_range) {
      refuse(refused, line, w, &c);
    }
    if (kept) {
      history->points[history->count++] = point;
    }
  }
  return **text == '\0' && history_valid(history);
}

// The named fields of `version` (each once, all of them), then the points.
bool parse_body(const char *text, int version, keeper_state *out, state_refusals *refused) {
  bool seen[field_count] = {};
  int needed = version < 2 ? first_version_fields : field_count;
  line_words w;
  int line = 2;
  bool have_line = split_line(&text, &w);
  for (; have_line && strcmp(w.word[0], "point") != 0; have_line = split_line(&text, &w), ++line) {
    int i = 0;
    while (i < field_count && strcmp(field_rules[i].name, w.word[0]) != 0) {
      ++i;
    }
    if (i == field_count || field_rules[i].since > version || seen[i] ||
        w.count != 1 + field_rules[i].values) {
      return false;
    }
    seen[i] = true;
    --needed;
    line_check c = fresh_check();
    field_rules[i].read(&w, out, &c);
    if (c.result == value_check::damaged) {
      return false;
    }
    if (c.result == value_check::out_of_range) {
      refuse(refused, line, &w, &c);
    }
  }
  if (needed != 0) {
    return false;
  }
  if (out->last_run_at < 0 || out->last_run_boot < 0 || out->last_run_raw < 0 ||
      out->up_since_newest < 0) {
    out->last_run_at = out->last_run_boot = out->last_run_raw = out->up_since_newest = 0;
  }
  return parse_points(&text, version, &w, have_line, line, out, refused);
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
  const char *anchor_name = a->kind == anchor_master    ? "master"
                            : a->kind == anchor_drifter ? "drifter"
                                                        : "none";
  bool ok =
      appendf(text, size, &used, "%s %d\n", version_line, keeper_state_version) &&
      appendf(text, size, &used, "drifter %s\n", state->drifter_known ? "known" : "unknown") &&
      appendf(text, size, &used, "frequency %.6f %d\n", state->frequency_ppm,
              state->frequency_learnt ? 1 : 0) &&
      appendf(text, size, &used, "anchor %s %d %.6f %.6f %.6f\n", anchor_name, a->segment,
              a->reference, a->raw, a->sigma) &&
      appendf(text, size, &used,
              "certain_at %.6f\nmaster_seen_at %.6f\nlast_run_at %.6f\nlast_run_boot %.6f\n"
              "last_run_raw %.6f\nup_since_newest %.6f\nmaster_jump %d %.6f %.6f\n"
              "prior_source %s\n",
              state->certain_at, state->master_seen_at, state->last_run_at, state->last_run_boot,
              state->last_run_raw, state->up_since_newest, state->master_jump_pending ? 1 : 0,
              state->master_jump_offset, state->master_jump_at,
              prior_names[static_cast<int>(state->prior_source)]);
  for (int i = 0; ok && i < state->history.count; ++i) {
    const drift_point *p = &state->history.points[i];
    ok = appendf(text, size, &used, "point %.6f %.6f %d %.6f\n", p->at, p->offset, p->segment,
                 p->up < 0 ? -1.0 : p->up);
  }
  return ok ? static_cast<int>(used) : -1;
}

int parse_keeper_state(const char *text, keeper_state *out, state_refusals *refused) {
  initial_keeper_state(out);
  refused->count = 0;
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
  if (version < 1) {
    return parse_damaged;
  }
  keeper_state read;
  initial_keeper_state(&read);
  if (!parse_body(text, version, &read, refused)) {
    refused->count = 0;
    return parse_damaged;
  }
  *out = read;
  return parse_ok;
}

int load_keeper_state(const char *path, keeper_state *out, state_refusals *refused) {
  initial_keeper_state(out);
  refused->count = 0;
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
  int result = parse_keeper_state(text, out, refused);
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

void note_refusal(state_refusals *refused, const char *suffix, int line, const char *field,
                  const char *text, const char *dropped) {
  if (refused->count < state_refusals_kept) {
    state_refusal *r = &refused->first[refused->count];
    r->suffix = suffix;
    r->line = line;
    snprintf(r->field, sizeof r->field, "%s", field);
    snprintf(r->text, sizeof r->text, "%s", text);
    r->dropped = dropped;
  }
  ++refused->count;
}

void report_state_refusals(const char *state, const state_refusals *refused) {
  for (int i = 0; i < refused->count && i < state_refusals_kept; ++i) {
    const state_refusal *r = &refused->first[i];
    report_at(report_level::warning, "%s%s:%d: %s %s is out of range; %s", state, r->suffix,
              r->line, r->field, r->text, r->dropped);
  }
  if (refused->count > state_refusals_kept) {
    report_at(report_level::warning, "%s: %d more values out of range are dropped", state,
              refused->count - state_refusals_kept);
  }
}
