// Turns fuzz input into an argument vector: the bytes split at each NUL into
// arguments, after a fixed program name, as the kernel hands them to main.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct fuzz_argv {
  std::vector<std::string> strings;
  std::vector<char *> pointers;  // argc entries, then the terminating null

  fuzz_argv(const char *program, const uint8_t *data, size_t size, size_t max_args = 64) {
    strings.emplace_back(program);
    std::string current;
    for (size_t i = 0; i < size && strings.size() < max_args; ++i) {
      if (data[i] == 0) {
        strings.push_back(current);
        current.clear();
      } else {
        current.push_back(static_cast<char>(data[i]));
      }
    }
    if (!current.empty() && strings.size() < max_args) strings.push_back(current);
    for (auto &s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings.size()); }
  char **argv() { return pointers.data(); }
  // Whether p is one of the argument strings (not a copy, not past the end).
  bool is_argument(const char *p) const {
    for (size_t i = 1; i < strings.size(); ++i)
      if (p == pointers[i]) return true;
    return false;
  }
};
