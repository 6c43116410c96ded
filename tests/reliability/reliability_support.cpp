#include "reliability_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

bool is_state_line(const std::string &text) {
  static const std::regex line(R"(-?[0-9]+\.[0-9]{6} -?[0-9]+ -?[0-9]+\.[0-9]{6}\n)");
  return std::regex_match(text, line);
}

sim_setup make_sim_setup(const std::string &dir, const std::string &drifter_extra,
                         const std::string &master_extra, long long start) {
  sim_setup sim;
  sim.dir = dir;
  sim.config = dir + "/sim.conf";
  sim.drifter = dir + "/dev/rtc-drifter";
  sim.master = dir + "/dev/rtc-master";
  unlink((sim.config + ".state").c_str());
  unlink((sim.config + ".log").c_str());
  std::ostringstream text;
  text << "clock virtual start=" << start << " step=0.00001\n"
       << "rtc " << sim.drifter << " time=" << start << " phase=0.25 rate=20 " << drifter_extra << "\n"
       << "rtc " << sim.master << " time=" << start << " phase=0.625 " << master_extra << "\n";
  write_file(sim.config, text.str());
  return sim;
}

std::vector<std::string> sim_log(const sim_setup &sim) {
  std::vector<std::string> lines;
  std::ifstream in(sim.config + ".log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

tool_result run_clockdrift_stopped(const sim_setup &sim, const std::string &window_dir,
                                   const std::vector<std::string> &mode,
                                   const std::vector<std::string> &args) {
  std::vector<std::string> full = {"--dir", window_dir};
  full.insert(full.end(), mode.begin(), mode.end());
  full.push_back("--");
  full.push_back(clockdrift_path());
  full.insert(full.end(), args.begin(), args.end());
  tool_options options;
  options.sim_config = sim.config;
  return run_tool(SYSCALL_STOP_BIN, full, options);
}

long stops_counted(const tool_result &result) {
  std::istringstream in(result.err);
  long stops = -1;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("stops ", 0) == 0) stops = strtol(line.c_str() + 6, nullptr, 10);
  return stops;
}

std::vector<std::string> read_syscall_log(const std::string &path) {
  std::vector<std::string> names;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

scoped_tmpfs::scoped_tmpfs(const std::string &dir, int size_kib, int inodes) : dir_(dir) {
  mkdir(dir.c_str(), 0755);
  std::string options = "size=" + std::to_string(size_kib) + "k";
  if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
  mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

scoped_tmpfs::~scoped_tmpfs() {
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

bool scoped_tmpfs::remount_read_only() {
  return mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void scoped_tmpfs::fill() {
  int fd = open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char block[4096] = {};
  while (write(fd, block, sizeof block) > 0) {
  }
  // The last partial block too.
  while (write(fd, block, 1) > 0) {
  }
  close(fd);
}
