// Detect over ten fake tools that exit at once, against running the same
// ten programs directly one after another (fork/exec/wait, output to a
// pipe that is read). Goal: ratio at most 1.2.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jobs.hpp"

// The current environment, passed to each fake tool.
extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs one tool as detect does: its stdout goes to a pipe and is read until end of file, then the
// tool is waited for. The write end is closed here, so the read ends when the child exits. dup2
// drops O_CLOEXEC on the child's fd 1, so the pipe stays open in the child across exec.
void run_directly(const std::string& program, const char* arg) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg), nullptr};
  pid_t pid;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char buf[4096];
  while (::read(fds[0], buf, sizeof buf) > 0) {
  }
  ::close(fds[0]);
  int status;
  ::waitpid(pid, &status, 0);
}

// Takes the upper middle value without averaging. With 30 rounds that is the element at index 15.
// An empty vector is not handled.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "ov-bench-detect-XXXXXX").string();
  // Any failure of mkdtemp is not checked here.
  fs::path dir = ::mkdtemp(tmpl.data());
  const std::vector<std::string> names = {"libreoffice", "pandoc", "ocrmypdf", "code", "cursor",
                                          "subl",        "git",    "node",     "gimp", "ffmpeg"};
  for (const auto& n : names) {
    // Each fake tool is a shell script that prints its name and "1.0" and exits.
    std::ofstream(dir / n) << "#!/bin/sh\necho " << n << " 1.0\n";
    ::chmod((dir / n).c_str(), 0755);
  }
  ::setenv("PATH", dir.c_str(), 1);

  const int rounds = 30;
  std::vector<double> job, direct;
  // One untimed run first, so the first round does not carry first-call costs.
  orvane::atelier::detect_job("{}");  // warm-up
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    // ffmpeg is given -version and every other tool --version.
    for (const auto& n : names) run_directly((dir / n).string(), n == "ffmpeg" ? "-version" : "--version");
    auto t1 = Clock::now();
    std::string reply = orvane::atelier::detect_job("{}");
    auto t2 = Clock::now();
    // Any tool reported as not found makes the job's time not comparable, so the bench aborts.
    if (reply.find("\"found\":false") != std::string::npos) std::abort();
    direct.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    job.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  fs::remove_all(dir);
  // A ratio of the two medians, unlike the benchmarks that take the median of per-round ratios.
  double ratio = median(job) / median(direct);
  std::printf(
      "detect over ten fake tools: %.2f ms, running them directly: %.2f ms, ratio %.2f (goal: at most 1.2) %s\n",
      median(job), median(direct), ratio, ratio <= 1.2 ? "met" : "MISSED");
  // Missing the goal is printed but the exit status is still 0.
  return 0;
}
