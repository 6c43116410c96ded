#include "report_capture.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool_run.h"

report_capture::report_capture() {
  // A folder of this process's own: ctest runs the cases side by side, and
  // each would empty a shared one under the others.
  path_ = make_test_dir(("report_capture_" + std::to_string(getpid())).c_str()) + "/stderr";
  fflush(stderr);
  saved_stderr_ = dup(2);
  int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(fd, 2);
  close(fd);
  const char *stream = getenv("JOURNAL_STREAM");
  had_stream_ = stream != nullptr;
  if (stream) saved_stream_ = stream;
  struct stat st = {};
  fstat(2, &st);
  std::string named = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  setenv("JOURNAL_STREAM", named.c_str(), 1);
}

report_capture::~report_capture() {
  fflush(stderr);
  dup2(saved_stderr_, 2);
  close(saved_stderr_);
  if (had_stream_) {
    setenv("JOURNAL_STREAM", saved_stream_.c_str(), 1);
  } else {
    unsetenv("JOURNAL_STREAM");
  }
}

std::string report_capture::text() const {
  fflush(stderr);
  return read_file(path_);
}
