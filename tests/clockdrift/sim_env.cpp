/*
 * Builds the folder and configuration that a simulated test runs in, then reads back what the
 * simulator did. Making an environment fixes its paths first and then writes the configuration
 * with those paths filled in; runs of the tool are pointed at that file. The readers parse the
 * text log beside it afresh on each call, so their results cover what has been logged up to that
 * moment.
 */
#include "sim_env.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <sstream>

namespace {

std::string expand(std::string text, const sim_env &env) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"$D", env.drifter},
                            std::pair<std::string, std::string>{"$M", env.master}}) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

std::string test_dir_name() {
  // There is a current test only while one is running, so environments must be made inside a test
  // body or fixture.
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("clockdrift_") + info->test_suite_name() + "_" + info->name();
  // Parameterised tests have slashes in their names, which would otherwise split the folder name
  // into several path levels.
  for (char &c : name)
    if (c == '/') c = '_';
  return name;
}

}  // namespace

sim_env make_sim(const std::string &lines) {
  sim_env env;
  env.dir = make_test_dir(test_dir_name().c_str());
  env.config = env.dir + "/devsim.conf";
  env.drifter = env.dir + "/drifter";
  env.master = env.dir + "/master";
  // The device paths must be set by now, because the expansion takes them from env.
  write_file(env.config, expand(lines, env));
  return env;
}

void rewrite_config(const sim_env &env, const std::string &lines) {
  write_file(env.config, expand(lines, env));
}

std::string sim_env::log() const { return read_file(config + ".log"); }

std::vector<rtc_set> sim_env::sets() const {
  std::vector<rtc_set> sets;
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind, wall;
    rtc_set set;
    // Lines of another kind, with fewer than four words or with a value that is not a number are
    // skipped.
    if (!(words >> kind >> set.device >> set.value >> wall) || kind != "set") continue;
    set.wall = wall.substr(wall.find('=') + 1);
    sets.push_back(set);
  }
  return sets;
}

namespace {

int count_lines(const std::string &log, const std::string &prefix) {
  int count = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) ++count;
  return count;
}

}  // namespace

// The space after the device ends the name, so "/t/drifter" does not also count lines for
// "/t/drifter2".
int sim_env::opens(const std::string &device) const { return count_lines(log(), "open " + device + " "); }

int sim_env::closes(const std::string &device) const {
  return count_lines(log(), "close " + device + " ");
}

std::string sim_env::last_calls() const {
  std::string last;
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);)
    if (line.rfind("calls ", 0) == 0) last = line;
  return last;
}

tool_result sim_env::run(const std::vector<std::string> &args, const tool_options &extra) const {
  tool_options options = extra;
  // Set after the copy, so this environment's configuration wins over one given in extra.
  options.sim_config = config;
  return run_tool(clockdrift_path(), args, options);
}

std::vector<std::string> folder_entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}
