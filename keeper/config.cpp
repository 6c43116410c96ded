#include "config.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clocks_check.h"
#include "replace_file.h"
#include "report.h"

namespace {

// The longest suffix the keeper adds to a configured path.
constexpr size_t path_suffix_room = 64;

enum class line_result { taken, warned, refused };

// The unread part of one line: end is one past its last character, at the newline or the final
// NUL, so *at may be read as part of the line only while at < end.
struct line_cursor {
  const char *at;
  const char *end;
};

// The carriage return is a blank so that lines ending in CR LF parse like plain ones.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9'); }

void skip_blanks(line_cursor *cursor) {
  while (cursor->at < cursor->end && is_blank(*cursor->at)) {
    ++cursor->at;
  }
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, its format checked by the compiler
line_result refuse(config_problem *problem, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// NOLINTNEXTLINE(cert-dcl50-cpp)
line_result refuse(config_problem *problem, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(problem->message, sizeof problem->message, format, args);
  va_end(args);
  problem->warning = false;
  return line_result::refused;
}

// Characters that would make a shell do more than assign a word.
bool shell_would_act(char c) {
  return c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')';
}

// Where a value is collected: a buffer that refuses to overflow.
struct value_buffer {
  char *text;
  size_t size;
  size_t used;
};

bool put_char(value_buffer *value, char c) {
  // Keeps one byte free for the NUL that read_value adds: with size 8, seven characters fit and
  // the eighth is refused.
  if (value->used + 1 >= value->size) {
    return false;
  }
  value->text[value->used++] = c;
  return true;
}

// A single-quoted part, after its opening quote: taken as it stands.
bool read_single_quoted(line_cursor *cursor, value_buffer *value, config_problem *problem,
                        bool *ok) {
  while (cursor->at < cursor->end && *cursor->at != '\'' && *ok) {
    *ok = put_char(value, *cursor->at++);
  }
  if (cursor->at == cursor->end) {
    refuse(problem, "a single quote is not closed");
    return false;
  }
  ++cursor->at;
  return true;
}

// A double-quoted part, after its opening quote: a backslash keeps the next
// '"', '\\', '$' or '`'; an expansion is refused.
bool read_double_quoted(line_cursor *cursor, value_buffer *value, config_problem *problem,
                        bool *ok) {
  while (cursor->at < cursor->end && *cursor->at != '"' && *ok) {
    char q = *cursor->at++;
    if (q == '$' || q == '`') {
      refuse(problem, "expansions ($ and `) are not supported");
      return false;
    }
    // Before any other character the backslash itself is kept, as in a shell: "a\n" gives a,
    // backslash, n.
    if (q == '\\' && cursor->at < cursor->end && strchr("\"\\$`", *cursor->at)) {
      q = *cursor->at++;
    }
    *ok = put_char(value, q);
  }
  if (*ok && cursor->at == cursor->end) {
    refuse(problem, "a double quote is not closed");
    return false;
  }
  // When the buffer filled up, the closing quote may not be reached yet; read_value then sees ok
  // false and stops before using the cursor again.
  ++cursor->at;
  return true;
}

// One character of a value outside quotes (a backslash takes the next one).
bool read_plain(line_cursor *cursor, char c, value_buffer *value, config_problem *problem,
                bool *ok) {
  if (c == '\\') {
    if (cursor->at == cursor->end) {
      refuse(problem, "a backslash ends the line");
      return false;
    }
    *ok = put_char(value, *cursor->at++);
  } else if (c == '$' || c == '`') {
    refuse(problem, "expansions ($ and `) are not supported");
    return false;
  } else if (shell_would_act(c)) {
    refuse(problem, "'%c' is not part of a value (quote it)", c);
    return false;
  } else {
    *ok = put_char(value, c);
  }
  return true;
}

// The value as a shell would assign it, for what a shell would take
// literally; false with the problem for anything it would expand or run.
bool read_value(line_cursor *cursor, char *text, size_t size, config_problem *problem) {
  // Quoted and plain parts join into one word: a'b c'd gives ab cd.
  value_buffer value = {text, size, 0};
  while (cursor->at < cursor->end && !is_blank(*cursor->at)) {
    char c = *cursor->at++;
    bool ok = true;
    bool read = c == '\''  ? read_single_quoted(cursor, &value, problem, &ok)
                : c == '"' ? read_double_quoted(cursor, &value, problem, &ok)
                           : read_plain(cursor, c, &value, problem, &ok);
    // A false read means the reader has already written its problem; a false ok alone means the
    // buffer is full, reported here for all three readers.
    if (!read) {
      return false;
    }
    if (!ok) {
      refuse(problem, "the value is too long");
      return false;
    }
  }
  text[value.used] = '\0';
  skip_blanks(cursor);
  // The loop stopped at a blank or the line's end, so a '#' here starts a comment: KEY=a #b gives
  // a, but KEY=a#b gives a#b.
  if (cursor->at < cursor->end && *cursor->at != '#') {
    refuse(problem, "more than one word after '=' (quote a value with blanks)");
    return false;
  }
  return true;
}

// STATE needs a folder of its own: "/name" has none to make root's alone.
bool is_path_in_folder(const char *path) {
  // The last slash must be neither the first character nor the last: /a/b passes, /b and /a/ do
  // not.
  const char *slash = strrchr(path, '/');
  return path[0] == '/' && slash && slash != path && slash[1] != '\0';
}

line_result take_path(const char *key, const char *value, char *into, bool in_folder,
                      config_problem *problem) {
  // An empty value changes nothing, so a path set by an earlier line survives it too; otherwise
  // the last line for a key wins.
  if (value[0] == '\0') {
    return line_result::taken;  // the default stays
  }
  if (value[0] != '/') {
    return refuse(problem, "%s must be an absolute path, not '%s'", key, value);
  }
  if (in_folder && !is_path_in_folder(value)) {
    return refuse(problem, "%s must be an absolute path inside a folder, not '%s'", key, value);
  }
  size_t length = strlen(value);
  // Leaves room for the suffix and the NUL: an accepted length plus 64 is at most config_path_size
  // - 1.
  if (length + path_suffix_room >= config_path_size) {
    return refuse(problem, "%s is too long", key);
  }
  memcpy(into, value, length + 1);
  return line_result::taken;
}

// The keys that name a path: where each goes, and whether it must lie inside
// a folder.
struct path_key {
  char name[8];
  bool in_folder;
  char (keeper_config::*field)[config_path_size];
};
constexpr path_key path_keys[] = {
    {"DRIFTER", false, &keeper_config::drifter},
    {"MASTER", false, &keeper_config::master},
    {"STATE", true, &keeper_config::state},
    {"RUN_DIR", false, &keeper_config::run_dir},
};

line_result take_setting(const char *key, const char *value, keeper_config *out,
                         config_problem *problem) {
  for (const path_key &k : path_keys) {
    if (strcmp(key, k.name) != 0) {
      continue;
    }
    char *into = out->*k.field;
    if (into == out->master && strcmp(value, no_master_word) == 0) {
      out->master[0] = '\0';
      return line_result::taken;
    }
    return take_path(key, value, into, k.in_folder, problem);
  }
  if (strcmp(key, "CLOCKDRIFT") == 0) {
    snprintf(problem->message, sizeof problem->message, "CLOCKDRIFT is not used any more; ignored");
    problem->warning = true;
    return line_result::warned;
  }
  return refuse(problem, "unknown key %s", key);
}

// Not inlined into its one caller, where it costs more than the call (ARMv7).
__attribute__((noinline)) line_result parse_line(const char *start, const char *end,
                                                 keeper_config *out, config_problem *problem) {
  line_cursor cursor = {start, end};
  skip_blanks(&cursor);
  if (cursor.at == cursor.end || *cursor.at == '#') {
    return line_result::taken;
  }
  char key[32];
  size_t key_length = 0;
  if (!is_key_start(*cursor.at)) {
    return refuse(problem, "not a KEY=VALUE line");
  }
  while (cursor.at < cursor.end && is_key_char(*cursor.at)) {
    if (key_length + 1 >= sizeof key) {
      return refuse(problem, "the key is too long");
    }
    key[key_length++] = *cursor.at++;
  }
  key[key_length] = '\0';
  if (cursor.at == cursor.end || *cursor.at != '=') {
    return refuse(problem, "not a KEY=VALUE line");
  }
  ++cursor.at;
  char value[config_path_size];
  if (!read_value(&cursor, value, sizeof value, problem)) {
    return line_result::refused;
  }
  return take_setting(key, value, out, problem);
}

struct file_context {
  const char *path;
};

void report_problem(const config_problem *problem, void *context) {
  const file_context *file = static_cast<const file_context *>(context);
  report_at(problem->warning ? report_level::warning : report_level::error, "%s:%d: %s%s",
            file->path, problem->line, problem->warning ? "warning: " : "", problem->message);
}

enum class text_read { done, unreadable, not_root_only };

// Whether a file another user may have written: one not owned by root (or
// the caller), or one its group or others may write (an ACL's grant shows in
// the group bits).
bool others_may_write(const struct stat *st) {
  bool owner_trusted = st->st_uid == 0 || st->st_uid == geteuid();
  return !owner_trusted || (st->st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The file's text, read no further than config_text_limit into `text`, its
// length in `length`; unreadable (errno set) when it cannot be read. Only a
// regular file is read: a FIFO or a device would hang the boot or feed it
// anything. What is checked is the descriptor read, so the file cannot be
// swapped in between.
text_read read_config_text(const char *path, char *text, size_t size, size_t *length) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return text_read::unreadable;
  }
  struct stat st = {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = why;
    return text_read::unreadable;
  }
  if (others_may_write(&st)) {
    close(fd);
    return text_read::not_root_only;
  }
  // A failing read ends the text where it failed.
  read_up_to(fd, text, size, length);
  close(fd);
  return text_read::done;
}

// The line a NUL byte is on, 0 for none: a NUL would end the text early.
int nul_line(const char *text, size_t length) {
  size_t nul = strlen(text);
  if (nul == length) {
    return 0;
  }
  int line = 1;
  for (size_t i = 0; i < nul; ++i) {
    line += text[i] == '\n';
  }
  return line;
}

}  // namespace

void default_config(keeper_config *out) {
  memcpy(out->drifter, default_drifter, sizeof default_drifter);
  memcpy(out->master, default_master, sizeof default_master);
  memcpy(out->state, default_state, sizeof default_state);
  memcpy(out->run_dir, default_run_dir, sizeof default_run_dir);
  out->default_file_missing = false;
}

bool parse_config_text(const char *text, keeper_config *out, config_note note, void *context) {
  int number = 0;
  for (const char *line = text; *line;) {
    const char *end = strchr(line, '\n');
    if (!end) {
      end = line + strlen(line);
    }
    config_problem problem;
    problem.line = ++number;
    problem.warning = false;
    problem.message[0] = '\0';
    line_result result = parse_line(line, end, out, &problem);
    if (result != line_result::taken) {
      note(&problem, context);
    }
    if (result == line_result::refused) {
      return false;
    }
    // Goes past the newline, or stays at the NUL when the last line has none, which ends the loop.
    line = *end ? end + 1 : end;
  }
  return true;
}

// Not inlined into its one caller, where it costs more than the call (ARMv7).
__attribute__((noinline)) bool load_config(const char *path, keeper_config *out) {
  default_config(out);
  bool default_file = !path;
  if (default_file) {
    path = default_config_path;
  }
  static char text[config_text_limit + 1];
  size_t length = 0;
  text_read read = read_config_text(path, text, sizeof text, &length);
  if (read == text_read::not_root_only) {
    report_at(report_level::error, "%s may be written by another user; refusing it", path);
    return false;
  }
  if (read == text_read::unreadable) {
    if (errno == ENOENT && default_file) {
      out->default_file_missing = true;
      return true;
    }
    report_at(report_level::error, "cannot read %s: %m", path);
    return false;
  }
  if (length == config_text_limit) {
    report_at(report_level::error, "%s: longer than %zu bytes; not a configuration", path,
              config_text_limit);
    return false;
  }
  if (int line = nul_line(text, length)) {
    report_at(report_level::error, "%s:%d: a NUL byte; not a configuration", path, line);
    return false;
  }
  file_context file = {path};
  if (!parse_config_text(text, out, report_problem, &file)) {
    return false;
  }
  if (config_has_master(out) && same_clock(out->drifter, out->master)) {
    report_at(report_level::error, "%s: DRIFTER and MASTER name the same clock (%s, %s)", path,
              out->drifter, out->master);
    return false;
  }
  return true;
}
