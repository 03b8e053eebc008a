/*
 * Runs the blocking file system as a child process on the folder and waits up to 10 s for it to
 * report "mounted". A pipe into the child's stdin carries gate bytes, and a pipe from its stdout
 * carries event lines, which next_event splits out of a buffer. The destructor stops the child,
 * and detaches the mount only when a SIGKILL was needed.
 */
#include "blocking_mount.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "eventually.hpp"

// Passed to posix_spawn so the file system inherits the test's environment.
extern char** environ;

namespace orvane::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

BlockingMount::BlockingMount(std::string at, bool hard) : at_(std::move(at)) {
  std::filesystem::create_directories(at_);
  int in[2], out[2];
  // On failure every descriptor and pid_ stay -1, so mounted_ is false and the destructor does
  // nothing.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Every pipe end is close-on-exec, so only these two copies, as stdin and stdout, reach the
  // child.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char hard_flag[] = "--hard";
  // Without `hard` the third slot is nullptr, which ends argv after the path.
  char* argv[] = {const_cast<char*>(OV_E2E_BLOCKING_FS), at_.data(), hard ? hard_flag : nullptr, nullptr};
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Closing the child's ends here lets read see end of file once the child exits.
  close(in[0]);
  close(out[1]);
  gate_ = in[1];
  events_ = out[0];
  mounted_ = next_event(10s) == "mounted";
}

BlockingMount::~BlockingMount() {
  // The gate opens for good, and the file system unmounts itself as it
  // ends; a mount left by one that did not end is detached.
  if (gate_ >= 0) close(gate_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    if (!ov_test::eventually([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, 5s, 50ms)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
  }
  if (events_ >= 0) close(events_);
}

std::string BlockingMount::next_event(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (true) {
    if (auto eol = buffer_.find('\n'); eol != std::string::npos) {
      std::string line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 1);
      return line;
    }
    // For example, 0.4 ms left truncates to 0 and ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || events_ < 0) return "";
    pollfd fd{events_, POLLIN, 0};
    // On a timeout or an interrupted poll, the loop recomputes the time left.
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[256];
    ssize_t n = read(events_, chunk, sizeof chunk);
    if (n <= 0) return "";
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void BlockingMount::gate(bool open) { (void)!write(gate_, open ? "1" : "0", 1); }

}  // namespace orvane::e2e
