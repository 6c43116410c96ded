/*
 * Builds the folder and configuration of a simulated run, starts programs against it and turns the
 * event log into values a test can compare. A sim_env holds only paths, so every query reads the
 * log file afresh and sees what has been written up to that moment. The usual order is make_sim,
 * then run, then the readers; the set, open, close, call and framebuffer readers all filter
 * through log_lines.
 */
#include "sim_env.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <sstream>

const char kTwoClocks[] =
    "clock virtual start=1700000000.25 step=0.00001\n"
    "rtc $D time=1600000000\n"
    "rtc $M\n";

std::string drifting_pair(long long start, const std::string &drifter_extra,
                          const std::string &master_extra) {
  std::ostringstream text;
  text << "clock virtual start=" << start << " step=0.00001\n"
       << "rtc $D time=" << start << " phase=0.25 rate=20 " << drifter_extra << "\n"
       << "rtc $M time=" << start << " phase=0.625 " << master_extra << "\n";
  return text.str();
}

// Needs a running test, since gtest has no current test info outside one. Parameterized names
// contain slashes, which become underscores so that the result stays a single path component.
std::string test_file_name() {
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  // The program's name keeps apart suites of the same name in two test programs.
  std::string name = std::string(program_invocation_short_name) + "_" + info->test_suite_name() +
                     "_" + info->name();
  for (char &c : name)
    if (c == '/') c = '_';
  return name;
}

sim_env make_sim_in(const std::string &dir, const std::string &lines) {
  sim_env env;
  env.dir = dir;
  env.config = dir + "/devsim.conf";
  env.drifter = dir + "/drifter";
  env.master = dir + "/master";
  env.framebuffer = dir + "/fb0.raw";
  // The paths must be filled in before this line, because expand reads them from env.
  write_file(env.config, env.expand(lines));
  return env;
}

// make_test_dir empties the folder first, so a second call within one test wipes the files of the
// first environment.
sim_env make_sim(const std::string &lines) {
  return make_sim_in(make_test_dir(test_file_name().c_str()), lines);
}

void rewrite_config(const sim_env &env, const std::string &lines) {
  write_file(env.config, env.expand(lines));
}

std::string sim_env::expand(std::string text) const {
  for (auto [key, value] : {std::pair<std::string, std::string>{"$D", drifter},
                            std::pair<std::string, std::string>{"$M", master},
                            std::pair<std::string, std::string>{"$F", framebuffer}}) {
    // Each search restarts at the beginning of the text, so a path must not itself contain one of
    // the keys.
    for (size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  }
  return text;
}

// A log that does not exist yet reads as empty text, which gives counts of zero and empty lists.
std::string sim_env::log() const { return read_file(config + ".log"); }

std::vector<std::string> sim_env::log_lines(const std::string &prefix) const {
  std::vector<std::string> lines;
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

std::vector<rtc_set> sim_env::sets() const {
  std::vector<rtc_set> sets;
  for (const std::string &line : log_lines("set ")) {
    std::istringstream words(line);
    std::string kind, wall;
    rtc_set set;
    // A line with fewer than four words or a non-numeric time is skipped.
    if (!(words >> kind >> set.device >> set.value >> wall)) continue;
    set.wall = wall.substr(wall.find('=') + 1);
    sets.push_back(set);
  }
  return sets;
}

int sim_env::opens(const std::string &device) const {
  // The space after the device keeps /dev/rtc1 from also counting /dev/rtc10.
  return static_cast<int>(log_lines("open " + device + " ").size());
}

int sim_env::closes(const std::string &device) const {
  return static_cast<int>(log_lines("close " + device + " ").size());
}

std::string sim_env::last_calls() const {
  std::vector<std::string> calls = log_lines("calls ");
  return calls.empty() ? "" : calls.back();
}

std::vector<std::string> sim_env::framebuffer_calls(bool keep_fd) const {
  std::vector<std::string> lines = log_lines("fb-");
  if (!keep_fd) {
    for (std::string &line : lines) {
      size_t at = line.find(" fd=");
      // Skips the four characters of " fd=" and then the digits: "O_RDWR fd=3" becomes "O_RDWR".
      // When the digits end the line the search gives npos, and erase stops at the end of the
      // string.
      if (at != std::string::npos)
        line.erase(at, line.find_first_not_of("0123456789", at + 4) - at);
    }
  }
  return lines;
}

tool_result sim_env::run(const std::vector<std::string> &args, const tool_options &extra) const {
  return run_program(clockdrift_path(), args, extra);
}

tool_result sim_env::run_program(const char *program, const std::vector<std::string> &args,
                                 const tool_options &extra) const {
  tool_options options = extra;
  // Replaces any sim_config the caller put in `extra`.
  options.sim_config = config;
  return run_tool(program, args, options);
}
