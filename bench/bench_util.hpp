// Shared by the benchmarks: process trees, medians, goal lines and the
// order of the two sides of a pair.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::bench {

inline std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(pid);
  }
  closedir(dir);
  return out;
}

// The process and all its descendants.
inline std::vector<pid_t> tree_of(pid_t root) {
  std::vector<pid_t> all, todo = {root};
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    all.push_back(pid);
    for (pid_t c : children_of(pid)) todo.push_back(c);
  }
  return all;
}

// Resident memory of the process tree now (sum of VmRSS at one moment),
// KiB.
inline long tree_rss_kib(pid_t root) {
  long total = 0;
  for (pid_t pid : tree_of(root)) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) total += std::stol(line.substr(6));
  }
  return total;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One figure beside its goal: "ratio <= goal" is met.
inline void goal_line(const char* what, double ours, double base, const char* base_name, const char* unit, double ratio,
                      double goal) {
  std::printf("%-40s orvane %10.3f %s  %-6s %10.3f %s  ratio %.3f  goal <= %.2f  %s\n", what, ours, unit, base_name,
              base, unit, ratio, goal, ratio <= goal ? "met" : "MISSED");
  std::fflush(stdout);
}

// One pair of a comparison: `first` and `second` each run once, `first`
// before `second` in even pairs and after it in odd ones, so that neither
// side always runs on a warmer machine.
template <typename First, typename Second>
void in_turn(int pair, First&& first, Second&& second) {
  if (pair % 2 == 0) {
    first();
    second();
  } else {
    second();
    first();
  }
}

}  // namespace orvane::bench
