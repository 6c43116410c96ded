// What the keeper's code reports in-process: standard error turned to a file
// for the capture's life, and named as the journal's stream (JOURNAL_STREAM)
// so that nothing of a test reaches the host's system log.
#pragma once

#include <string>

class report_capture {
 public:
  report_capture();
  ~report_capture();
  report_capture(const report_capture &) = delete;
  report_capture &operator=(const report_capture &) = delete;
  // Everything written to standard error so far.
  std::string text() const;

 private:
  std::string path_;
  int saved_stderr_ = -1;
  std::string saved_stream_;
  bool had_stream_ = false;
};
