/*
 * Starts a private Xvfb server and learns its display name, and finds processes by an environment
 * entry read from /proc. The constructor spawns Xvfb and gives it a pipe on descriptor 3. It reads
 * what Xvfb writes there until a newline, for at most 20 seconds, and keeps ":N" as the name.
 * stop() signals the server and reaps it.
 */
#include "own_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "eventually.hpp"

extern char** environ;

namespace orvane::e2e {

OwnDisplay::OwnDisplay() {
  int number[2];
  // Without the pipe, pid_ stays -1 and name_ stays empty, so running() is false.
  if (pipe2(number, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = {"Xvfb", "-displayfd",   "3",       "-nolisten", "tcp", "-screen",
                                   "0",    "1280x1024x24", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The pipe's write end becomes descriptor 3, which "-displayfd 3" names; the duplicate does not
  // close on exec, so it survives into Xvfb.
  posix_spawn_file_actions_adddup2(&actions, number[1], 3);
  if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's copy lets read() return 0 once Xvfb exits, ending the loop instead of
  // waiting out the 20 seconds.
  close(number[1]);
  // Xvfb writes the display's number once it takes connections.
  std::string said;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       pid_ > 0 && said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until;) {
    pollfd p{number[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t got = read(number[0], buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  close(number[0]);
  // For example, "99\n" gives ":99"; a bare newline or no newline leaves the name empty.
  if (const auto end = said.find('\n'); end != std::string::npos && end > 0) name_ = ":" + said.substr(0, end);
}

void OwnDisplay::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Retries a wait cut short by a signal, so the child is always reaped.
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  name_.clear();
}

std::vector<pid_t> processes_with(const std::string& entry) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
    // Entries such as "self" are not numbers; atoi gives 0 and they are skipped.
    const pid_t pid = std::atoi(process.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream in(process.path() / "environ", std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    const std::string environment = read.str();
    for (std::size_t at = 0; at < environment.size();) {
      // The last entry may lack a trailing NUL; find then gives npos, which is clamped to the
      // size.
      const std::size_t end = std::min(environment.find('\0', at), environment.size());
      // Only a whole entry matches: "A=1" differs from "A=12" in length.
      if (environment.compare(at, end - at, entry) == 0) {
        found.push_back(pid);
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

void end_processes_with(const std::string& entry, std::chrono::seconds grace) {
  ov_test::eventually([&] { return processes_with(entry).empty(); }, grace, std::chrono::milliseconds(100));
  for (const pid_t pid : processes_with(entry)) kill(pid, SIGKILL);
}

}  // namespace orvane::e2e
