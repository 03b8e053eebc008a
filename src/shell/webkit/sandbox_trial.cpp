#include "sandbox_trial.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace orvane::shell::webkit {
namespace {

// A descriptor above the standard three, close-on-exec.
int high_fd(int fd) {
  if (fd < 0) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

std::string first_line(std::string text) {
  if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

SandboxTrial::SandboxTrial(std::string launcher, std::string bus_proxy) : launcher_(std::move(launcher)) {
  decided_ = true;
  if (std::getenv(kSandboxOffVariable)) return;  // the user's choice: no trial, no complaint
  if (access(launcher_.c_str(), X_OK) != 0) {
    verdict_.reason = "bubblewrap was not found at " + launcher_;
    return;
  }
  if (access(bus_proxy.c_str(), X_OK) != 0) {
    verdict_.reason = "xdg-dbus-proxy was not found at " + bus_proxy;
    return;
  }

  // The filter: one instruction that allows every call. Eight bytes fit
  // in any pipe, so the write never blocks.
  const sock_filter allow_all = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  int filter[2], errors[2];
  if (pipe2(filter, O_CLOEXEC) != 0) {
    verdict_.reason = std::string("the sandbox trial could not start: ") + std::strerror(errno);
    return;
  }
  if (pipe2(errors, O_CLOEXEC) != 0) {
    verdict_.reason = std::string("the sandbox trial could not start: ") + std::strerror(errno);
    close(filter[0]);
    close(filter[1]);
    return;
  }
  const bool written = write(filter[1], &allow_all, sizeof allow_all) == static_cast<ssize_t>(sizeof allow_all);
  close(filter[1]);
  const int filter_fd = high_fd(filter[0]);
  errors_fd_ = high_fd(errors[0]);
  const int errors_write = high_fd(errors[1]);
  if (!written || filter_fd < 0 || errors_fd_ < 0 || errors_write < 0) {
    verdict_.reason = "the sandbox trial could not start: no pipe for its filter";
    if (filter_fd >= 0) close(filter_fd);
    if (errors_write >= 0) close(errors_write);
    return;
  }

  // The namespaces the engine asks for, a read-only view of the system,
  // /dev, /proc and the filter; inside, bubblewrap itself says its version.
  std::vector<std::string> args = {
      launcher_, "--unshare-uts", "--unshare-pid", "--unshare-net", "--unshare-ipc", "--ro-bind", "/",
      "/",       "--dev",         "/dev",          "--proc",        "/proc",         "--seccomp", "3",
      "--",      launcher_,       "--version"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors_write, 2);
  posix_spawn_file_actions_adddup2(&actions, filter_fd, 3);
  const int rc = posix_spawn(&pid_, launcher_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(filter_fd);
  close(errors_write);
  if (rc != 0) {
    pid_ = -1;
    verdict_.reason = "bubblewrap could not be started: " + std::string(std::strerror(rc));
    return;
  }
  decided_ = false;
}

SandboxTrial::~SandboxTrial() {
  if (pid_ > 0 && !decided_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (errors_fd_ >= 0) close(errors_fd_);
}

SandboxVerdict SandboxTrial::verdict(std::chrono::milliseconds limit) {
  if (decided_) return verdict_;
  decided_ = true;
  // The error pipe closes when bubblewrap and everything it started have
  // ended; what it said is kept for the reason.
  std::string said;
  const auto until = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{errors_fd_, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buffer[512];
    const ssize_t got = read(errors_fd_, buffer, sizeof buffer);
    if (got > 0) {
      if (said.size() < 4096) said.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ended = true;
    }
  }
  close(errors_fd_);
  errors_fd_ = -1;
  int status = 0;
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    verdict_.reason = "the sandbox trial did not end within " + std::to_string(limit.count()) + " ms";
    return verdict_;
  }
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    verdict_.usable = true;
    return verdict_;
  }
  std::string why = first_line(said);
  if (why.empty())
    why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                            : "signal " + std::to_string(WTERMSIG(status));
  verdict_.reason = "bubblewrap could not make a sandbox here (" + why + ")";
  return verdict_;
}

}  // namespace orvane::shell::webkit
