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
  // vsnprintf returns the length it wanted, without the terminator, so a result equal to the room
  // left was already cut: with 10 bytes left, 9 characters fit and 10 do not. *used then stays
  // put.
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
constexpr double latest_time = static_cast<double>(latest_rtc_time);
constexpr double largest_span = latest_time - static_cast<double>(earliest_rtc_time);
// A point's up time may pass the time since the point before it by the
// rounding of the two times and a read's error.
constexpr double up_slack_seconds = 1.0;
// Times are written to the microsecond: points closer than this could be
// written as one time, or out of order, and the file then not read again.
constexpr double min_point_spacing = 2e-6;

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
  // An empty line is none of ours: the file is damaged.
  return out->count > 0;
}

// What a value of a line is, and so its range.
enum class value_kind : unsigned char {
  name,       // one of the line's names: its index
  flag,       // 0 or 1
  segment,    // 0 to max_segment, whole
  time,       // a time an RTC holds (0, the first, for none)
  span,       // 0 to the span of an RTC's times
  up,         // a span, or negative for not known
  offset,     // within the span, either way
  frequency,  // within max_frequency_ppm
};
struct value_bounds {
  double low;
  double high;
};
constexpr value_bounds bounds_of[] = {
    {0, 1},
    {0, 1},
    {0, max_segment},
    {0, latest_time},
    {0, largest_span},
    {-largest_span, largest_span},
    {-largest_span, largest_span},
    {-max_frequency_ppm, max_frequency_ppm},
};

// How a value reads: not what its kind is (the file is damaged), or a
// value in or out of its range.
enum class value_check { damaged, in_range, out_of_range };

value_check check_range(value_kind kind, double v) {
  const value_bounds *b = &bounds_of[static_cast<int>(kind)];
  bool in = v >= b->low && v <= b->high;
  bool whole_kind = kind <= value_kind::segment;
  if ((whole_kind && in && static_cast<double>(static_cast<int>(v)) != v) ||
      (kind <= value_kind::flag && !in)) {
    return value_check::damaged;
  }
  return in ? value_check::in_range : value_check::out_of_range;
}

// A line's shape: its name, the first version with it and its values' kinds.
// Held in place, not through pointers, so that the table needs no
// relocation at load.
constexpr int max_values = 5;
struct line_rule {
  char name[16];
  unsigned char since;
  unsigned char count;
  value_kind kinds[max_values];
};

using vk = value_kind;
// The named lines in the order they are written; the first three are those
// of version 1. Then the points.
enum field : unsigned char {
  drifter_line,
  frequency_line,
  anchor_line,
  certain_at_line,
  master_seen_at_line,
  last_run_at_line,
  last_run_boot_line,
  last_run_raw_line,
  up_since_newest_line,
  master_jump_line,
  prior_source_line,
  field_count,
  point_line = field_count
};
constexpr int first_version_fields = 3;
constexpr line_rule line_rules[] = {
    {"drifter", 1, 1, {vk::name}},
    {"frequency", 1, 2, {vk::frequency, vk::flag}},
    {"anchor", 1, 5, {vk::name, vk::segment, vk::time, vk::span, vk::span}},
    {"certain_at", 2, 1, {vk::time}},
    {"master_seen_at", 2, 1, {vk::time}},
    {"last_run_at", 2, 1, {vk::time}},
    {"last_run_boot", 2, 1, {vk::time}},
    {"last_run_raw", 2, 1, {vk::span}},
    {"up_since_newest", 2, 1, {vk::up}},
    {"master_jump", 2, 3, {vk::flag, vk::offset, vk::time}},
    {"prior_source", 2, 1, {vk::name}},
    {"point", 1, 4, {vk::time, vk::offset, vk::segment, vk::up}},
};
constexpr double keeper_state::*single_values[] = {
    &keeper_state::certain_at,    &keeper_state::master_seen_at, &keeper_state::last_run_at,
    &keeper_state::last_run_boot, &keeper_state::last_run_raw,   &keeper_state::up_since_newest};

// What is dropped with a refused value of a line.
const char *dropped_with(int line) {
  switch (line) {
    case frequency_line:
      return "no frequency is learnt";
    case anchor_line:
      return "no frequency anchor is kept";
    case certain_at_line:
      return "no certain moment is kept";
    case master_seen_at_line:
      return "the master's last sighting is not kept";
    case master_jump_line:
      return "no master jump is pending";
    case point_line:
      return "the point is dropped";
    default:
      return "the last run is not kept (the time up is not known)";
  }
}

// The names of a line's values (space-separated, for a message; "" for a
// line of one value).
const char *value_names_of(int line) {
  return line == anchor_line        ? "kind segment reference raw sigma"
         : line == master_jump_line ? "pending offset at"
         : line == point_line       ? "at offset segment up"
                                    : "";
}

// The words a name value may be (space-separated), by line: the index is the value.
const char *names_of(int line) {
  return line == drifter_line  ? "unknown known"
         : line == anchor_line ? "none master drifter"
                               : "none shell_keeper adjtime";
}

// The length of the word `words` starts with: up to a blank or the end.
int word_length(const char *words) {
  int length = 0;
  while (words[length] != '\0' && words[length] != ' ') {
    ++length;
  }
  return length;
}

// Word `n` of the space-separated `words`, and its length.
const char *nth_word(const char *words, int n, int *length) {
  for (; n > 0 && *words != '\0'; --n) {
    words += word_length(words);
    words += *words == ' ' ? 1 : 0;
  }
  *length = word_length(words);
  return words;
}

value_check read_name(const char *word, const char *names, double *out) {
  int length = 0;
  for (int i = 0; *nth_word(names, i, &length) != '\0'; ++i) {
    const char *name = nth_word(names, i, &length);
    if (strncmp(word, name, static_cast<size_t>(length)) == 0 && word[length] == '\0') {
      *out = i;
      return value_check::in_range;
    }
  }
  return value_check::damaged;
}

// Reads `count` values of the line `w` by `rule` into `values`. The first
// value out of range (or damaged) is `*bad`. Every value is read, so that a
// damaged one is found after one out of range.
value_check read_values(const line_words *w, const line_rule *rule, int count, const char *names,
                        double *values, int *bad) {
  value_check result = value_check::in_range;
  for (int i = 0; i < count; ++i) {
    const char *word = w->word[1 + i];
    value_check v = value_check::in_range;
    if (rule->kinds[i] == vk::name) {
      v = read_name(word, names, &values[i]);
    } else {
      char *end = nullptr;
      values[i] = strtod(word, &end);
      v = end == word || *end != '\0' || isnan(values[i]) ? value_check::damaged
          : isfinite(values[i])                           ? check_range(rule->kinds[i], values[i])
                                                          : value_check::out_of_range;
    }
    if (v == value_check::damaged) {
      return v;
    }
    if (v == value_check::out_of_range && result == value_check::in_range) {
      result = v;
      *bad = i;
    }
  }
  return result;
}

// Notes the refused value `bad` of line `line`; the caller drops it.
void refuse(state_refusals *r, int line, const line_words *w, int field, int bad,
            const char *dropped) {
  char name[sizeof r->first[0].field];
  int length = 0;
  const char *sub = nth_word(value_names_of(field), bad, &length);
  snprintf(name, sizeof name, "%s%s%.*s", line_rules[field].name, length > 0 ? " " : "", length,
           sub);
  note_refusal(r, keeper_state_suffix, line, name, w->word[1 + bad], dropped);
}

// Applies a named line's values (all in range, or `ok` false: then only what
// the line's refusal drops is set). Not inlined into its one caller, where it
// costs more than the call (ARMv7).
__attribute__((noinline)) void apply_field(int field, const double *v, bool ok, keeper_state *s,
                                           bool *run_refused) {
  if (field >= certain_at_line && field <= up_since_newest_line) {
    if (ok) {
      s->*single_values[field - certain_at_line] = v[0];
    }
    *run_refused = *run_refused || (!ok && field >= last_run_at_line);
    return;
  }
  if (!ok) {
    return;  // every other line's fields keep their defaults
  }
  switch (field) {
    case drifter_line:
      s->drifter_known = v[0] == 1;
      break;
    case frequency_line:
      s->frequency_ppm = v[0];
      s->frequency_learnt = v[1] == 1;
      break;
    case anchor_line:
      s->anchor = {static_cast<int>(v[0]), static_cast<int>(v[1]), v[2], v[3], v[4]};
      break;
    case master_jump_line:
      s->master_jump_pending = v[0] == 1;
      s->master_jump_offset = v[1];
      s->master_jump_at = v[2];
      break;
    default:
      s->prior_source = static_cast<drift_prior_source>(static_cast<int>(v[0]));
      break;
  }
}

// The points, from `w` (the first line after the named fields, if any) on.
bool parse_points(const char **text, int version, line_words *w, bool have_line, int line,
                  drift_history *history, state_refusals *refused) {
  history->count = 0;
  const int count = version < 2 ? 3 : 4;
  for (; have_line; have_line = split_line(text, w), ++line) {
    if (w->count != 1 + count || strcmp(w->word[0], "point") != 0 ||
        history->count >= drift_history_capacity) {
      return false;
    }
    double v[max_values] = {0, 0, 0, -1.0};
    int bad = 0;
    value_check c = read_values(w, &line_rules[point_line], count, "", v, &bad);
    if (c == value_check::damaged) {
      return false;
    }
    double since = history->count > 0 ? v[0] - history->points[history->count - 1].at : v[0];
    // A point kept (all in range, or only its up time refused) must lie after
    // the point before it as the file is written.
    bool kept = c == value_check::in_range || (c == value_check::out_of_range && bad == 3);
    if (kept && history->count > 0 && since < min_point_spacing) {
      return false;
    }
    if (c == value_check::in_range && v[3] > since + up_slack_seconds) {
      c = value_check::out_of_range;
      bad = 3;
    }
    // An up time past the interval by the rounding of the times is the interval.
    v[3] = v[3] > since ? since : v[3];
    if (c == value_check::out_of_range) {
      refuse(refused, line, w, point_line, bad,
             bad == 3 ? "its up time is not known" : dropped_with(point_line));
      if (bad != 3) {
        continue;
      }
      v[3] = -1.0;
    }
    history->points[history->count++] = {v[0], v[1], static_cast<int>(v[2]),
                                         v[3] < 0 ? -1.0 : v[3]};
  }
  return **text == '\0' && history_valid(history);
}

// The named fields of `version` (each once, all of them), then the points.
bool parse_body(const char *text, int version, keeper_state *out, state_refusals *refused) {
  bool seen[field_count] = {};
  int needed = version < 2 ? first_version_fields : field_count;
  bool run_refused = false;
  line_words w;
  int line = 2;
  bool have_line = split_line(&text, &w);
  for (; have_line && strcmp(w.word[0], "point") != 0; have_line = split_line(&text, &w), ++line) {
    int i = 0;
    while (i < field_count && strcmp(line_rules[i].name, w.word[0]) != 0) {
      ++i;
    }
    const line_rule *rule = &line_rules[i];
    if (i == field_count || rule->since > version || seen[i] || w.count != 1 + rule->count) {
      return false;
    }
    seen[i] = true;
    --needed;
    double v[max_values];
    int bad = 0;
    value_check c = read_values(&w, rule, rule->count, names_of(i), v, &bad);
    if (c == value_check::damaged) {
      return false;
    }
    if (c == value_check::out_of_range) {
      refuse(refused, line, &w, i, bad, dropped_with(i));
    }
    apply_field(i, v, c == value_check::in_range, out, &run_refused);
  }
  if (needed != 0) {
    return false;
  }
  if (run_refused) {
    out->last_run_at = out->last_run_boot = out->last_run_raw = out->up_since_newest = 0;
  }
  return parse_points(&text, version, &w, have_line, line, &out->history, refused);
}

// The values of named line `field` of `s`, as apply_field takes them.
void field_values(int field, const keeper_state *s, double *v) {
  if (field >= certain_at_line && field <= up_since_newest_line) {
    v[0] = s->*single_values[field - certain_at_line];
    return;
  }
  const clock_anchor *a = &s->anchor;
  switch (field) {
    case drifter_line:
      v[0] = s->drifter_known ? 1 : 0;
      break;
    case frequency_line:
      v[0] = s->frequency_ppm;
      v[1] = s->frequency_learnt ? 1 : 0;
      break;
    case anchor_line:
      v[0] = a->kind == anchor_master || a->kind == anchor_drifter ? a->kind : anchor_none;
      v[1] = a->segment;
      v[2] = a->reference;
      v[3] = a->raw;
      v[4] = a->sigma;
      break;
    case master_jump_line:
      v[0] = s->master_jump_pending ? 1 : 0;
      v[1] = s->master_jump_offset;
      v[2] = s->master_jump_at;
      break;
    default:
      v[0] = static_cast<int>(s->prior_source);  // the names' order
      break;
  }
}

// Whether every value of a line is one its reader takes: what it would
// refuse is not written either.
bool values_in_range(int field, const double *v) {
  const line_rule *rule = &line_rules[field];
  for (int i = 0; i < rule->count; ++i) {
    if (rule->kinds[i] != vk::name && check_range(rule->kinds[i], v[i]) != value_check::in_range) {
      return false;
    }
  }
  return true;
}

// One line of `field` with values `v`, each as its kind is written.
bool append_line(char *text, size_t size, size_t *used, int field, const double *v) {
  const line_rule *rule = &line_rules[field];
  bool ok = appendf(text, size, used, "%s", rule->name);
  for (int i = 0; ok && i < rule->count; ++i) {
    int length = 0;
    if (rule->kinds[i] == vk::name) {
      const char *name = nth_word(names_of(field), static_cast<int>(v[i]), &length);
      ok = appendf(text, size, used, " %.*s", length, name);
    } else if (rule->kinds[i] == vk::flag || rule->kinds[i] == vk::segment) {
      ok = appendf(text, size, used, " %d", static_cast<int>(v[i]));
    } else {
      ok = appendf(text, size, used, " %.6f", v[i]);
    }
  }
  return ok && appendf(text, size, used, "\n");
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
  bool ok = appendf(text, size, &used, "%s %d\n", version_line, keeper_state_version);
  keeper_state defaults;
  initial_keeper_state(&defaults);
  double v[max_values];
  for (int field = 0; ok && field < field_count; ++field) {
    field_values(field, state, v);
    if (!values_in_range(field, v)) {
      field_values(field, &defaults, v);
    }
    ok = append_line(text, size, &used, field, v);
  }
  for (int i = 0; ok && i < state->history.count; ++i) {
    const drift_point *p = &state->history.points[i];
    v[0] = p->at;
    v[1] = p->offset;
    v[2] = p->segment;
    v[3] = p->up < 0 ? -1.0 : p->up;
    if (values_in_range(point_line, v)) {
      ok = append_line(text, size, &used, point_line, v);
    }
  }
  return ok ? static_cast<int>(used) : -1;
}

// Not inlined into its one caller, where it costs more than the call (ARMv7).
__attribute__((noinline)) int parse_keeper_state(const char *text, keeper_state *out,
                                                 state_refusals *refused) {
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
  if (!parse_body(text, version, out, refused)) {
    // Nothing of a file not whole is used.
    initial_keeper_state(out);
    refused->count = 0;
    return parse_damaged;
  }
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
  size_t length = 0;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<size_t>(st.st_size) < sizeof text &&
            read_up_to(fd, text, sizeof text, &length);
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
    // Set by hand because the caller is promised an errno with -1, and text that does not fit is
    // no failed system call.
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
    copy_cut(field, r->field, sizeof r->field);
    copy_cut(text, r->text, sizeof r->text);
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
