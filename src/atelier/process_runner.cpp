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
//
// A child that ends with the program is also guarded (base::GroupGuard):
// killed with SIGKILL, the program cannot end the group itself, and the
// parent-death signal reaches the child only, not what the child started
// (LibreOffice's office process). The guard is started first and is told
// the group by the child itself, before its exec, so no moment of the run
// is unguarded. The guard stands down once the run is over and before the
// child is reaped: until then the child's pid, the group's number, is
// still ours.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "jobs.hpp"
#include "running_jobs.hpp"
#include "start.hpp"
#include "text.hpp"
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

// Whether the child has exited, leaving it unreaped; its exit code (-1
// when a signal ended it) in `code`.
std::expected<bool, std::string> has_exited(pid_t pid, int& code) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno == EINTR ? std::expected<bool, std::string>(false) : std::unexpected(base::system_error_text(errno));
  if (info.si_pid != pid) return false;
  code = info.si_code == CLD_EXITED ? info.si_status : -1;
  return true;
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int millis_until(Clock::time_point when) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  if (left < 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

// Keeps the last `kept` bytes of `text` (all of it when `kept` is 0).
void keep_tail(std::string& text, std::size_t kept) {
  if (kept > 0 && text.size() > kept) text.erase(0, text.size() - kept);
}

// Reads what is available, keeping the last `kept` bytes (all when 0);
// false once the pipe is at its end or broken.
bool read_some(int fd, std::string& into, std::size_t kept) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      // Trimmed once it holds twice the tail, so that each byte is moved
      // about once.
      if (kept > 0 && into.size() >= 2 * kept) keep_tail(into, kept);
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

// The child's three standard streams: null input, and a pipe for each
// output.
struct Streams {
  base::Pipe out;
  base::Pipe err;
  Fd null_in;
};

std::expected<Streams, std::string> open_streams() {
  Streams streams;
  auto out = base::open_pipe();
  if (!out) return std::unexpected(base::system_error_text(out.error()));
  streams.out = std::move(*out);
  auto err = base::open_pipe();
  if (!err) return std::unexpected(base::system_error_text(err.error()));
  streams.err = std::move(*err);
  auto null_in = base::open_null(O_RDONLY);
  if (!null_in) return std::unexpected(base::system_error_text(null_in.error()));
  streams.null_in = std::move(*null_in);
  return streams;
}

// Starts `program args...` in a process group of its own on `streams`,
// told to `guard` when there is one.
std::expected<pid_t, int> start_in_own_group(const std::string& program, const std::vector<std::string>& args,
                                             const Streams& streams, const RunOptions& options,
                                             const base::GroupGuard* guard) {
  base::StartSpec spec;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // Nothing but the three standard streams and the caller's extra
  // descriptors reaches the child, whatever another part of the program
  // left open without close-on-exec.
  spec.fds = {streams.null_in.get(), streams.out.write.get(), streams.err.write.get()};
  spec.fds.insert(spec.fds.end(), options.extra_fds.begin(), options.extra_fds.end());
  spec.env = options.env;
  spec.new_process_group = true;
  spec.working_folder = options.working_folder;
  spec.own_network = options.own_network;
  spec.landlock_ruleset = options.landlock_ruleset;
  spec.address_space_limit = options.address_space_limit;
  if (!options.ends_with_program) return base::start_program(spec);
  spec.parent_death_signal = SIGKILL;
  if (guard) spec.guard_fd = guard->report_fd();
  return start_held_child([&] { return base::start_program(spec); });
}

// Our ends of the child's two output pipes and what came through them.
struct Outputs {
  Fd out_read;
  Fd err_read;
  bool out_open = true;
  bool err_open = true;
  std::string out;
  std::string err;
  std::size_t kept = 0;  // the tail kept of each, 0 for all
};

// Waits up to `wait_ms` for output, and for the child's exit when `pidfd`
// is given (>= 0), then reads the pipes that have something.
std::expected<void, std::string> poll_outputs(Outputs& outputs, int pidfd, int wait_ms) {
  pollfd fds[3];
  nfds_t n = 0;
  int out_slot = -1, err_slot = -1;
  if (outputs.out_open) {
    out_slot = static_cast<int>(n);
    fds[n++] = {outputs.out_read.get(), POLLIN, 0};
  }
  if (outputs.err_open) {
    err_slot = static_cast<int>(n);
    fds[n++] = {outputs.err_read.get(), POLLIN, 0};
  }
  if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
  const int ready = ::poll(fds, n, wait_ms);
  if (ready < 0 && errno != EINTR) return std::unexpected(base::system_error_text(errno));
  if (ready <= 0) return {};
  if (out_slot >= 0 && fds[out_slot].revents)
    outputs.out_open = read_some(outputs.out_read.get(), outputs.out, outputs.kept);
  if (err_slot >= 0 && fds[err_slot].revents)
    outputs.err_open = read_some(outputs.err_read.get(), outputs.err, outputs.kept);
  return {};
}

// How long one wait of a running child may last: until the deadline has
// passed, or 50 ms when there is no pidfd and its exit is noticed by
// looking again.
int running_wait_ms(Clock::time_point deadline, bool have_pidfd) {
  const int wait_ms = millis_until(deadline) + 1;
  return !have_pidfd && wait_ms > 50 ? 50 : wait_ms;
}

// Collects the child's output until it has exited and both pipes are at
// their end, or the grace after its exit is over; the child's exit code.
// At the deadline the run fails with "timeout". The child is left
// unreaped, and running when the run failed.
std::expected<int, std::string> collect(pid_t pid, int pidfd, Outputs& outputs, Clock::time_point deadline) {
  ::fcntl(outputs.out_read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(outputs.err_read.get(), F_SETFL, O_NONBLOCK);
  bool exited = false;
  int code = -1;
  Clock::time_point drain_until{};
  while (true) {
    if (!exited) {
      auto now_exited = has_exited(pid, code);
      if (!now_exited) return std::unexpected(now_exited.error());
      if (*now_exited) {
        exited = true;
        drain_until = Clock::now() + kDrainGrace;
      }
    }
    if (exited && !outputs.out_open && !outputs.err_open) return code;
    const auto now = Clock::now();
    if (exited && now >= drain_until) return code;
    if (!exited && now > deadline) return std::unexpected(std::string("timeout"));
    auto polled = exited ? poll_outputs(outputs, -1, millis_until(drain_until))
                         : poll_outputs(outputs, pidfd, running_wait_ms(deadline, pidfd >= 0));
    if (!polled) return std::unexpected(polled.error());
  }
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
  auto streams = open_streams();
  if (!streams) return std::unexpected(streams.error());
  std::optional<base::GroupGuard> guard;
  if (options.ends_with_program) {
    auto started_guard = base::GroupGuard::start();
    if (!started_guard) return std::unexpected(base::system_error_text(started_guard.error()));
    guard.emplace(std::move(*started_guard));
  }
  auto started = start_in_own_group(program, args, *streams, options, guard ? &*guard : nullptr);
  if (!started) return std::unexpected(base::system_error_text(started.error()));
  // The child holds its ends alone now: each pipe ends once the child and
  // whatever it started have closed it.
  streams->null_in.reset();
  streams->out.write.reset();
  streams->err.write.reset();

  Outputs outputs;
  outputs.out_read = std::move(streams->out.read);
  outputs.err_read = std::move(streams->err.read);
  outputs.kept = options.kept_tail;
  const pid_t pid = *started;
  const Fd pidfd(open_pidfd(pid));
  auto code = collect(pid, pidfd.get(), outputs, Clock::now() + std::chrono::seconds(timeout_seconds));
  if (!code) {
    // The whole group, and the child itself should it have left it.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  // The child, even ended, is not reaped yet: its number cannot name
  // another group while the guard and the program's end let it go.
  if (guard) guard->stand_down();
  if (options.ends_with_program) forget_child(pid);
  if (code) {
    reap(pid);  // it has exited
  } else {
    reap_after_kill(pid, pidfd.get());
  }
  if (!code) return std::unexpected(code.error());
  keep_tail(outputs.out, outputs.kept);
  keep_tail(outputs.err, outputs.kept);
  return ProgramOutput{base::lossy_utf8(outputs.out), base::lossy_utf8(outputs.err), *code};
}

}  // namespace orvane::atelier
