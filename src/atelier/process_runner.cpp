// Running a program that the atelier waits for: null input, both output
// streams captured, a time-out after which its whole process group is
// killed.
//
// The child is started in a process group of its own, so the kill at the
// time-out reaches whatever it started too. Its exit is awaited through a
// pidfd polled together with the two pipes on the calling thread; no reader
// threads and no periodic waking. Once the child has exited, output still
// arriving from a descendant that holds a pipe open is collected for a
// short grace period only, and a child that survives the kill (one running
// with other rights) is handed to a reaper thread instead of holding the
// job.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base.hpp"
#include "jobs.hpp"
#include "start.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {
namespace {

using Clock = std::chrono::steady_clock;

// How long output is still collected after the child has exited.
constexpr auto kDrainGrace = std::chrono::milliseconds(1000);
// How long the job waits for the child to die once it has been killed.
constexpr auto kKillWait = std::chrono::milliseconds(2000);

using Fd = base::UniqueFd;

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

int millis_until(Clock::time_point when) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  if (left < 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Reads what is available; false once the pipe is at its end or broken.
bool read_some(int fd, std::string& into) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of file or a read error: what was read stays
  }
}

// Waits for a killed child, bounded; a child that outlives the bound is
// reaped by a detached thread waiting on its pid alone.
void reap_after_kill(pid_t pid, int pidfd) {
  auto until = Clock::now() + kKillWait;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (Clock::now() >= until) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, millis_until(until));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  reap_in_background(pid);
}

}  // namespace

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread: the child stays unreaped until the program ends.
  }
}

std::expected<ProgramOutput, std::string> run_program(const std::string& program, const std::vector<std::string>& args,
                                                      int timeout_seconds, const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(base::system_error_text(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(base::system_error_text(errno));
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.get() < 0) return std::unexpected(base::system_error_text(errno));

  base::StartSpec spec;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // Nothing but the three standard streams and the caller's extra
  // descriptors reaches the child, whatever another part of the program
  // left open without close-on-exec.
  spec.fds = {null_in.get(), out_write.get(), err_write.get()};
  spec.fds.insert(spec.fds.end(), options.extra_fds.begin(), options.extra_fds.end());
  spec.env = options.env;
  spec.new_process_group = true;
  spec.landlock_ruleset = options.landlock_ruleset;

  auto started = base::start_program(spec);
  if (!started) return std::unexpected(base::system_error_text(started.error()));
  const pid_t pid = *started;
  null_in.reset();
  out_write.reset();
  err_write.reset();

  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(timeout_seconds);
  Fd pidfd(open_pidfd(pid));
  ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);

  std::string out;
  std::string err;
  bool out_open = true;
  bool err_open = true;
  bool exited = false;
  int status = 0;
  Clock::time_point drain_until{};

  while (true) {
    if (!exited) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r < 0 && errno != EINTR) return std::unexpected(base::system_error_text(errno));
      if (r == pid) {
        exited = true;
        drain_until = Clock::now() + kDrainGrace;
      }
    }
    if (exited && !out_open && !err_open) break;
    const auto now = Clock::now();
    if (exited && now >= drain_until) break;
    if (!exited && now > deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      reap_after_kill(pid, pidfd.get());
      return std::unexpected(std::string("timeout"));
    }

    pollfd fds[3];
    nfds_t n = 0;
    int out_slot = -1, err_slot = -1;
    if (out_open) {
      out_slot = static_cast<int>(n);
      fds[n++] = {out_read.get(), POLLIN, 0};
    }
    if (err_open) {
      err_slot = static_cast<int>(n);
      fds[n++] = {err_read.get(), POLLIN, 0};
    }
    int wait_ms;
    if (exited) {
      wait_ms = millis_until(drain_until);
    } else {
      // Without a pidfd the exit is noticed by looking every 50 ms.
      if (pidfd.get() >= 0) fds[n++] = {pidfd.get(), POLLIN, 0};
      wait_ms = millis_until(deadline) + 1;
      if (pidfd.get() < 0 && wait_ms > 50) wait_ms = 50;
    }
    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0 && errno != EINTR) return std::unexpected(base::system_error_text(errno));
    if (ready <= 0) continue;
    if (out_slot >= 0 && fds[out_slot].revents) out_open = read_some(out_read.get(), out);
    if (err_slot >= 0 && fds[err_slot].revents) err_open = read_some(err_read.get(), err);
  }

  return ProgramOutput{base::lossy_utf8(out), base::lossy_utf8(err), exit_code(status)};
}

}  // namespace orvane::atelier
