// The child's exit is awaited through a pidfd polled together with the
// output pipes on the calling thread: no reader threads and no periodic
// waking (without pidfds, where the kernel has none, its exit is looked
// for every 50 ms). The exit is seen with waitid(WNOWAIT), which leaves
// the child unreaped: its pid, and its group's number, cannot name another
// process until the run is over, the guard has stood down and the caller
// has let go of it.
#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace orvane::base {
namespace {

using Clock = Child::Clock;

// How long output is still read after the child has exited.
constexpr auto kDrainGrace = std::chrono::milliseconds(1000);
// How long a wait lasts for a killed child before a thread takes it over.
constexpr auto kKillWait = std::chrono::milliseconds(2000);
// The longest single poll, and the one without a pidfd.
constexpr int kLongestPollMs = 60'000;
constexpr int kLookAgainMs = 50;

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Waits for the child by its pid, retrying an interrupted wait.
void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] { reap(pid); }).detach();
  } catch (...) {
    // No thread: the child stays unreaped until the program ends.
  }
}

int millis_until(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  if (left < 0) return 0;
  return left > kLongestPollMs ? kLongestPollMs : static_cast<int>(left);
}

// Waits for a killed child, bounded; a child that outlives the bound is
// reaped by a detached thread waiting on its pid alone.
void reap_after_kill(pid_t pid, int pidfd) {
  const auto until = Clock::now() + kKillWait;
  while (true) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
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

// How the child ended, as waitid tells it.
struct Exit {
  int code = -1;
  int signal = 0;
};

// Whether the child has exited, leaving it unreaped; how in `exit`.
std::expected<bool, int> has_exited(pid_t pid, Exit& exit) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) return false;
    return std::unexpected(errno);
  }
  if (info.si_pid != pid) return false;
  if (info.si_code == CLD_EXITED)
    exit = {info.si_status, 0};
  else
    exit = {-1, info.si_status};
  return true;
}

// Keeps the last `kept` bytes of `text` (all of it when `kept` is 0).
void keep_tail(std::string& text, std::size_t kept) {
  if (kept > 0 && text.size() > kept) text.erase(0, text.size() - kept);
}

// One output pipe being read.
struct Stream {
  int fd = -1;
  bool open = false;
  std::string text;
};

// Reads what is available, keeping the last `kept` bytes (all when 0);
// false once the pipe is at its end or broken.
bool read_some(int fd, std::string& into, std::size_t kept) {
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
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

// Waits up to `wait_ms` for output, and for the child's exit when `pidfd`
// is given (>= 0), then reads the pipes that have something.
std::expected<void, int> poll_streams(Stream (&streams)[2], std::size_t kept, int pidfd, int wait_ms) {
  pollfd fds[3];
  int slot[2] = {-1, -1};
  nfds_t n = 0;
  for (int i = 0; i < 2; ++i) {
    if (!streams[i].open) continue;
    slot[i] = static_cast<int>(n);
    fds[n++] = {streams[i].fd, POLLIN, 0};
  }
  if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
  const int ready = ::poll(fds, n, wait_ms);
  if (ready < 0 && errno != EINTR) return std::unexpected(errno);
  if (ready <= 0) return {};
  for (int i = 0; i < 2; ++i)
    if (slot[i] >= 0 && fds[slot[i]].revents) streams[i].open = read_some(streams[i].fd, streams[i].text, kept);
  return {};
}

// How long one wait of a running child may last: until the deadline has
// passed, or a short while when there is no pidfd and its exit is
// noticed by looking again.
int running_wait_ms(const std::optional<Clock::time_point>& deadline, bool have_pidfd) {
  const int wait_ms = deadline ? millis_until(*deadline) + 1 : kLongestPollMs;
  return !have_pidfd && wait_ms > kLookAgainMs ? kLookAgainMs : wait_ms;
}

// Reads the child's output until it has exited and both pipes are at
// their end, or the grace after its exit is over. At the deadline the
// wait fails with ETIMEDOUT. The child is left unreaped, and running when
// the wait failed.
std::expected<Exit, int> collect(pid_t pid, int pidfd, Stream (&streams)[2], std::size_t kept,
                                 const std::optional<Clock::time_point>& deadline) {
  for (const Stream& stream : streams)
    if (stream.open) ::fcntl(stream.fd, F_SETFL, O_NONBLOCK);
  bool exited = false;
  Exit exit;
  Clock::time_point drain_until{};
  while (true) {
    if (!exited) {
      auto now_exited = has_exited(pid, exit);
      if (!now_exited) return std::unexpected(now_exited.error());
      if (*now_exited) {
        exited = true;
        drain_until = Clock::now() + kDrainGrace;
      }
    }
    if (exited && !streams[0].open && !streams[1].open) return exit;
    const auto now = Clock::now();
    if (exited && now >= drain_until) return exit;
    if (!exited && deadline && now > *deadline) return std::unexpected(ETIMEDOUT);
    auto polled = exited ? poll_streams(streams, kept, -1, millis_until(drain_until))
                         : poll_streams(streams, kept, pidfd, running_wait_ms(deadline, pidfd >= 0));
    if (!polled) return std::unexpected(polled.error());
  }
}

}  // namespace

Child::Child(ChildOptions options) : options_(std::move(options)) {}

Child::Child(Child&& other) noexcept
    : options_(std::move(other.options_)),
      pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      pidfd_(std::move(other.pidfd_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      guard_(std::move(other.guard_)) {
  other.guard_.reset();
}

Child::~Child() {
  if (pid_ > 0) kill_and_reap();
}

std::expected<Child, int> Child::start(StartSpec spec, ChildOptions options) {
  Child child(std::move(options));
  Pipe out, err;
  if (child.options_.capture_output) {
    auto out_pipe = open_pipe();
    if (!out_pipe) return std::unexpected(out_pipe.error());
    auto err_pipe = open_pipe();
    if (!err_pipe) return std::unexpected(err_pipe.error());
    out = std::move(*out_pipe);
    err = std::move(*err_pipe);
    if (spec.fds.size() < 3) spec.fds.resize(3, -1);
    spec.fds[1] = out.write.get();
    spec.fds[2] = err.write.get();
  }
  if (child.options_.guarded) {
    auto guard = GroupGuard::start();
    if (!guard) return std::unexpected(guard.error());
    child.guard_.emplace(std::move(*guard));
    spec.new_process_group = true;
    spec.guard_fd = child.guard_->report_fd();
  }
  auto pid = child.options_.start ? child.options_.start(spec) : start_program(spec);
  if (!pid) return std::unexpected(pid.error());
  child.pid_ = *pid;
  child.own_group_ = spec.new_process_group;
  child.pidfd_.reset(open_pidfd(*pid));
  // The child holds the write ends alone now: each pipe ends once the
  // child and whatever it started have closed it.
  child.out_ = std::move(out.read);
  child.err_ = std::move(err.read);
  return child;
}

void Child::end_run() {
  // The child, even ended, is not reaped yet: its number cannot name
  // another group while the guard and the caller let it go.
  if (guard_) guard_->stand_down();
  if (options_.before_reap) options_.before_reap(pid_);
}

void Child::kill_and_reap() {
  // The whole group, and the child itself should it have left it.
  if (own_group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  end_run();
  reap_after_kill(pid_, pidfd_.get());
  pid_ = -1;
}

std::expected<ChildEnd, int> Child::wait(std::optional<Clock::time_point> deadline) {
  if (pid_ <= 0) return std::unexpected(ECHILD);
  Stream streams[2] = {{out_.get(), out_.get() >= 0, {}}, {err_.get(), err_.get() >= 0, {}}};
  auto exit = collect(pid_, pidfd_.get(), streams, options_.kept_tail, deadline);
  out_.reset();
  err_.reset();
  if (!exit) {
    kill_and_reap();
    return std::unexpected(exit.error());
  }
  end_run();
  reap(pid_);  // it has exited
  pid_ = -1;
  keep_tail(streams[0].text, options_.kept_tail);
  keep_tail(streams[1].text, options_.kept_tail);
  return ChildEnd{exit->code, exit->signal, std::move(streams[0].text), std::move(streams[1].text)};
}

std::expected<void, int> start_unwaited(std::vector<std::string> argv, bool search_path) {
  auto null_in = open_null(O_RDONLY);
  if (!null_in) return std::unexpected(null_in.error());
  auto null_out = open_null(O_WRONLY);
  if (!null_out) return std::unexpected(null_out.error());
  StartSpec spec;
  spec.argv = std::move(argv);
  spec.search_path = search_path;
  spec.fds = {null_in->get(), null_out->get(), null_out->get()};
  auto pid = start_program(spec);
  if (!pid) return std::unexpected(pid.error());
  reap_in_background(*pid);
  return {};
}

}  // namespace orvane::base
