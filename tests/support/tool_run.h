// Runs a built tool as a user would: as a separate process, with the device
// simulator preloaded, capturing what it prints and how it ends.
//
// The build passes, as compile definitions, the paths of the tools and of the
// simulator library, and the emulator prefix for cross-built tools (qemu-arm
// and its options), so the same tests run against native and ARMv7 binaries.
#pragma once

#include <string>
#include <vector>

struct tool_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

struct tool_options {
  std::string sim_config;        // DEVSIM_CONFIG for the run; empty: no simulator
  std::vector<std::string> env;  // extra NAME=value entries
  bool close_stdin = false;      // start the tool with descriptor 0 closed
  bool close_stdout = false;     // start the tool with descriptor 1 closed (out stays empty)
  bool close_stderr = false;     // start the tool with descriptor 2 closed (err stays empty)
  std::string argv0;             // program name to pass; empty: the tool's path
  std::string cwd;               // working folder of the tool; empty: the test's own
  int timeout_seconds = 120;     // safety net against a hung tool, never an assertion on speed
};

// Paths of the tools under test.
const char *clockdrift_path();
const char *fbprogress_path();

tool_result run_tool(const char *tool, const std::vector<std::string> &args,
                     const tool_options &options = {});

// A fresh, empty folder for one test's files, removed by nothing (under the build tree).
std::string make_test_dir(const char *name);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
// The names in a folder, sorted, without "." and ".."; empty when it cannot be read.
std::vector<std::string> folder_entries(const std::string &dir);
