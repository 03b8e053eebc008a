#include "sandbox_trial.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "start.hpp"
#include "unique_fd.hpp"

namespace orvane::shell::webkit {
namespace {

std::string first_line(std::string text) {
  if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// A D-Bus address value with its %xx escapes undone.
std::string unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      const std::string digits(value.substr(i + 1, 2));
      char* end = nullptr;
      const long byte = std::strtol(digits.c_str(), &end, 16);
      if (end == digits.c_str() + 2) {
        out.push_back(static_cast<char>(byte));
        i += 2;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  return out;
}

// The socket path of the address's first entry, when it is "unix:path=".
std::optional<std::string> socket_path(std::string_view address) {
  std::string_view entry = address.substr(0, address.find(';'));
  if (!entry.starts_with("unix:")) return std::nullopt;
  entry.remove_prefix(5);
  for (;;) {
    const auto comma = entry.find(',');
    const std::string_view pair = entry.substr(0, comma);
    if (pair.starts_with("path=")) return unescape(pair.substr(5));
    if (comma == std::string_view::npos) return std::nullopt;
    entry.remove_prefix(comma + 1);
  }
}

// The accessibility bus that the session bus's launcher answers, without
// starting one; empty when there is none or no answer within a second.
std::string accessibility_bus_of(const std::string& session) {
  g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(
      session.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return "";
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  if (!reply) return "";
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  return address ? address : "";
}

// Why a bus the engine will proxy cannot be reached; empty when each can.
std::string check_buses(const std::optional<std::string>& session, const std::optional<std::string>& accessibility) {
  if (session) {
    if (auto why = bus_unreachable(*session); !why.empty())
      return "the session bus at " + *session + " cannot be reached (" + why + ")";
  }
  const std::string a11y = accessibility ? *accessibility : session ? accessibility_bus_of(*session) : "";
  if (auto why = bus_unreachable(a11y); !why.empty())
    return "the accessibility bus at " + a11y + " cannot be reached (" + why + ")";
  return "";
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// A started trial: bubblewrap's pid and the read end of its standard error.
struct StartedTrial {
  pid_t pid;
  base::UniqueFd errors;
};

// Starts bubblewrap with the namespaces the engine asks for, a read-only
// view of the system, /dev, /proc and a filter; inside, bubblewrap itself
// says its version. The error is the reason for the verdict.
std::expected<StartedTrial, std::string> start_trial(const std::string& launcher) {
  auto could_not_start = [](int err) {
    return std::unexpected(std::string("the sandbox trial could not start: ") + std::strerror(err));
  };
  // The filter: one instruction that allows every call. Eight bytes fit
  // in any pipe, so the write never blocks.
  const sock_filter allow_all = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  int filter[2], errors[2];
  if (pipe2(filter, O_CLOEXEC) != 0) return could_not_start(errno);
  base::UniqueFd filter_read(filter[0]), filter_write(filter[1]);
  if (pipe2(errors, O_CLOEXEC) != 0) return could_not_start(errno);
  base::UniqueFd errors_read(errors[0]), errors_write(errors[1]);
  if (write(filter_write.get(), &allow_all, sizeof allow_all) != static_cast<ssize_t>(sizeof allow_all))
    return could_not_start(errno);
  filter_write.reset();
  base::UniqueFd null_in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.get() < 0) return could_not_start(errno);
  base::UniqueFd null_out(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null_out.get() < 0) return could_not_start(errno);

  base::StartSpec spec;
  spec.argv = {launcher, "--unshare-uts", "--unshare-pid", "--unshare-net", "--unshare-ipc", "--ro-bind", "/",
               "/",      "--dev",         "/dev",          "--proc",        "/proc",         "--seccomp", "3",
               "--",     launcher,        "--version"};
  spec.fds = {null_in.get(), null_out.get(), errors_write.get(), filter_read.get()};
  auto pid = base::start_program(spec);
  if (!pid) return std::unexpected("bubblewrap could not be started: " + std::string(std::strerror(pid.error())));
  return StartedTrial{*pid, std::move(errors_read)};
}

}  // namespace

struct SandboxTrial::BusCheck {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::string reason;
};

std::string bus_unreachable(std::string_view address) {
  const auto path = socket_path(address);
  if (!path) return "";
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  if (path->empty() || path->size() >= sizeof where.sun_path) return "the path does not fit a socket address";
  std::memcpy(where.sun_path, path->data(), path->size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::strerror(errno);
  const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where);
  const int error = errno;
  close(fd);
  // A full backlog still means someone listens there.
  if (rc == 0 || error == EAGAIN || error == EINPROGRESS || error == EINTR) return "";
  return std::strerror(error);
}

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

  // The buses are checked on a thread of their own while bubblewrap runs:
  // asking the session bus for the accessibility bus may take a moment.
  buses_ = std::make_shared<BusCheck>();
  try {
    std::thread([check = buses_, session = variable("DBUS_SESSION_BUS_ADDRESS"),
                 accessibility = variable("AT_SPI_BUS_ADDRESS")] {
      std::string reason = check_buses(session, accessibility);
      std::lock_guard lock(check->mutex);
      check->reason = std::move(reason);
      check->done = true;
      check->changed.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    verdict_.reason = std::string("the sandbox trial could not start: ") + e.what();
    return;
  }

  auto started = start_trial(launcher_);
  if (!started) {
    verdict_.reason = started.error();
    return;
  }
  pid_ = started->pid;
  errors_fd_ = started->errors.release();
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
    std::unique_lock lock(buses_->mutex);
    if (!buses_->changed.wait_until(lock, until, [&] { return buses_->done; }))
      verdict_.reason = "the sandbox trial did not end within " + std::to_string(limit.count()) + " ms";
    else
      verdict_.reason = buses_->reason;
    verdict_.usable = verdict_.reason.empty();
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
