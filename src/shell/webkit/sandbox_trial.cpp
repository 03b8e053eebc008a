#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "child.hpp"
#include "start.hpp"
#include "threads.hpp"
#include "unique_fd.hpp"
#include "webkit_shell.hpp"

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

// A bus the engine's proxy may serve: its address (empty: there is none)
// and why it cannot be reached (empty when it can).
struct FoundBus {
  std::string address;
  std::string why;
};

FoundBus probe(std::string address) {
  std::string why = bus_unreachable(address);
  return {std::move(address), std::move(why)};
}

// The session bus as GLib finds it for the engine when
// DBUS_SESSION_BUS_ADDRESS is unset: the runtime folder's "bus" socket,
// else one autolaunched through the X display (which starts it when the
// display has none yet). Empty when there is none.
std::string found_session_bus() {
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  return address ? address : "";
}

// The accessibility bus named by the AT_SPI_BUS property of the root
// window of the X display `display`; empty without such a display or
// property.
std::string display_accessibility_bus(const std::string& display) {
  if (display.empty()) return "";
  int screen_number = 0;
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> x(xcb_connect(display.c_str(), &screen_number),
                                                                       xcb_disconnect);
  if (!x || xcb_connection_has_error(x.get())) return "";
  xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(x.get()));
  for (int i = 0; i < screen_number && screen.rem > 0; ++i) xcb_screen_next(&screen);
  if (screen.rem <= 0) return "";
  constexpr std::string_view kName = "AT_SPI_BUS";
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(x.get(), xcb_intern_atom(x.get(), 1, kName.size(), kName.data()), nullptr), std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return "";
  // 2048 four-byte units: far more than any bus address.
  const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
      xcb_get_property_reply(
          x.get(), xcb_get_property(x.get(), 0, screen.data->root, atom->atom, XCB_ATOM_STRING, 0, 2048), nullptr),
      std::free);
  if (!property || property->format != 8) return "";
  const auto* value = static_cast<const char*>(xcb_get_property_value(property.get()));
  return std::string(value, static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
}

// The accessibility bus that its launcher answers over the session bus,
// without starting the launcher (one started now makes a fresh socket);
// empty when there is none or no answer within a second.
std::string session_accessibility_bus(const std::string& session) {
  if (session.empty()) return "";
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

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

// The X display whose root window may name the accessibility bus: the
// one DISPLAY names, unless GTK will open a Wayland display, which it
// tries first when the session has one and GDK_BACKEND does not say
// otherwise. (Under Wayland a connection to the X display could start
// the desktop's X server for nothing.)
std::string expected_x_display() {
  const auto display = variable("DISPLAY");
  const auto backend = variable("GDK_BACKEND");
  const bool wayland_first =
      variable("WAYLAND_DISPLAY") && (!backend || backend->starts_with("wayland") || backend->starts_with("*"));
  return display && !wayland_first ? *display : "";
}

// Whether the engine reads the X root window for the accessibility bus:
// when GTK's display is an X display (before GTK opens one, as in a
// test, the X display named by DISPLAY counts).
bool display_is_x11() {
  GdkDisplay* display = gdk_display_get_default();
  return !display || GDK_IS_X11_DISPLAY(display);
}

// Starts bubblewrap with the namespaces the engine asks for, a read-only
// view of the system, /dev, /proc and a filter; inside, bubblewrap itself
// says its version. The error is the reason for the verdict.
std::expected<base::Child, std::string> start_trial(const std::string& launcher) {
  auto could_not_start = [](int err) {
    return std::unexpected(std::string("the sandbox trial could not start: ") + std::strerror(err));
  };
  // The filter: one instruction that allows every call. Eight bytes fit
  // in any pipe, so the write never blocks.
  const sock_filter allow_all = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  auto filter = base::open_pipe();
  if (!filter) return could_not_start(filter.error());
  if (write(filter->write.get(), &allow_all, sizeof allow_all) != static_cast<ssize_t>(sizeof allow_all))
    return could_not_start(errno);
  filter->write.reset();
  auto null_in = base::open_null(O_RDONLY);
  if (!null_in) return could_not_start(null_in.error());

  base::StartSpec spec;
  spec.argv = {launcher, "--unshare-uts", "--unshare-pid", "--unshare-net", "--unshare-ipc", "--ro-bind", "/",
               "/",      "--dev",         "/dev",          "--proc",        "/proc",         "--seccomp", "3",
               "--",     launcher,        "--version"};
  // The runner's pipes become its standard output and error: what it
  // says on the latter is the reason when it fails.
  spec.fds = {null_in->get(), -1, -1, filter->read.get()};
  auto child = base::Child::start(std::move(spec));
  if (!child) return std::unexpected("bubblewrap could not be started: " + std::string(std::strerror(child.error())));
  return std::move(*child);
}

// The buses the engine's proxy will serve, each found the way the engine
// finds it, and why one cannot be reached.
struct BusCheck {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  FoundBus session;
  // The accessibility bus is AT_SPI_BUS_ADDRESS's, else the X root
  // window's, else the one the session bus answers. Whether the display
  // is X11 is known once GTK has opened it, so both of the last two are
  // looked up here and chosen between in `reason`.
  std::optional<FoundBus> from_variable;
  FoundBus from_display, from_session;

  // Runs on the trial's thread with the values of DBUS_SESSION_BUS_ADDRESS
  // and AT_SPI_BUS_ADDRESS and the X display to look at (empty: none).
  void find(const std::optional<std::string>& session_variable, const std::optional<std::string>& accessibility,
            const std::string& display) {
    FoundBus found_session = probe(session_variable ? *session_variable : found_session_bus());
    std::optional<FoundBus> found_variable;
    FoundBus found_display, found_answer;
    if (found_session.why.empty()) {
      if (accessibility) {
        found_variable = probe(*accessibility);
      } else {
        found_display = probe(display_accessibility_bus(display));
        found_answer = probe(session_accessibility_bus(found_session.address));
      }
    }
    std::lock_guard lock(mutex);
    session = std::move(found_session);
    from_variable = std::move(found_variable);
    from_display = std::move(found_display);
    from_session = std::move(found_answer);
    done = true;
    changed.notify_all();
  }

  // Why a bus cannot be reached; empty when each can. Called once `done`.
  std::string reason(bool x11) const {
    if (!session.why.empty())
      return "the session bus at " + session.address + " cannot be reached (" + session.why + ")";
    const FoundBus& accessibility = from_variable                          ? *from_variable
                                    : x11 && !from_display.address.empty() ? from_display
                                                                           : from_session;
    if (!accessibility.why.empty())
      return "the accessibility bus at " + accessibility.address + " cannot be reached (" + accessibility.why + ")";
    return "";
  }
};

}  // namespace

// What a trial holds until its verdict; shared with the thread that waits
// for it.
struct SandboxTrial::State {
  std::shared_ptr<BusCheck> buses;  // filled by a thread of its own
  // Held while the verdict is reached: a second caller waits for the
  // first one's verdict instead of waiting for the trial beside it.
  std::mutex deciding;
  std::optional<base::Child> bubblewrap;  // the trial, killed should it still run when the trial goes
  bool decided = false;
  SandboxVerdict verdict;

  // The verdict once reached; nothing while the trial runs.
  std::optional<SandboxVerdict> reached() {
    std::lock_guard guard(deciding);
    return decided ? std::optional(verdict) : std::nullopt;
  }

  // Waits for the trial until `limit` from now; `x11` tells whether GTK's
  // display is an X display.
  SandboxVerdict decide(std::chrono::milliseconds limit, bool x11);
};

std::string bus_unreachable(std::string_view address) {
  const auto path = socket_path(address);
  if (!path) return "";
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  if (path->empty() || path->size() >= sizeof where.sun_path) return "the path does not fit a socket address";
  std::memcpy(where.sun_path, path->data(), path->size());
  const base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::strerror(errno);
  const int rc = connect(fd.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where);
  const int error = errno;
  // A full backlog still means someone listens there.
  if (rc == 0 || error == EAGAIN || error == EINPROGRESS || error == EINTR) return "";
  return std::strerror(error);
}

SandboxTrial::SandboxTrial(std::string launcher, std::string bus_proxy) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.decided = true;
  if (std::getenv(kSandboxOffVariable)) return;  // the user's choice: no trial, no complaint
  if (access(launcher.c_str(), X_OK) != 0) {
    s.verdict.reason = "bubblewrap was not found at " + launcher;
    return;
  }
  if (access(bus_proxy.c_str(), X_OK) != 0) {
    s.verdict.reason = "xdg-dbus-proxy was not found at " + bus_proxy;
    return;
  }

  // The buses are checked on a thread of their own while bubblewrap runs:
  // asking the session bus for the accessibility bus may take a moment.
  s.buses = std::make_shared<BusCheck>();
  try {
    std::thread([check = s.buses, session = variable("DBUS_SESSION_BUS_ADDRESS"),
                 accessibility = variable("AT_SPI_BUS_ADDRESS"), display = expected_x_display()] {
      check->find(session, accessibility, display);
    }).detach();
  } catch (const std::system_error& e) {
    s.verdict.reason = std::string("the sandbox trial could not start: ") + e.what();
    return;
  }

  auto started = start_trial(launcher);
  if (!started) {
    s.verdict.reason = started.error();
    return;
  }
  s.bubblewrap.emplace(std::move(*started));
  s.decided = false;
}

SandboxTrial::~SandboxTrial() = default;

SandboxVerdict SandboxTrial::verdict(std::chrono::milliseconds limit) {
  return state_->decide(limit, display_is_x11());
}

void SandboxTrial::when_decided(std::function<void(SandboxVerdict)> done, std::chrono::milliseconds limit) {
  auto hand_over = [](std::function<void(SandboxVerdict)> done, SandboxVerdict verdict) {
    base::run_on_main([done = std::move(done), verdict = std::move(verdict)] { done(verdict); });
  };
  if (auto reached = state_->reached()) {
    hand_over(std::move(done), std::move(*reached));
    return;
  }
  try {
    std::thread([state = state_, limit, x11 = display_is_x11(), done, hand_over]() mutable {
      hand_over(std::move(done), state->decide(limit, x11));
    }).detach();
  } catch (const std::system_error& e) {
    // The trial goes on unwaited; it is ended with the trial's record.
    SandboxVerdict verdict;
    {
      std::lock_guard guard(state_->deciding);
      state_->decided = true;
      state_->verdict.reason = std::string("the sandbox trial could not be waited for: ") + e.what();
      verdict = state_->verdict;
    }
    hand_over(std::move(done), std::move(verdict));
  }
}

SandboxVerdict SandboxTrial::State::decide(std::chrono::milliseconds limit, bool x11) {
  State& s = *this;
  std::lock_guard guard(deciding);
  if (s.decided) return s.verdict;
  s.decided = true;
  const auto until = std::chrono::steady_clock::now() + limit;
  const auto ended = s.bubblewrap->wait(until);
  s.bubblewrap.reset();
  if (!ended) {
    s.verdict.reason = "the sandbox trial did not end within " + std::to_string(limit.count()) + " ms";
    return s.verdict;
  }
  if (ended->exit_code == 0) {
    std::unique_lock lock(s.buses->mutex);
    if (!s.buses->changed.wait_until(lock, until, [&] { return s.buses->done; }))
      s.verdict.reason = "the sandbox trial did not end within " + std::to_string(limit.count()) + " ms";
    else
      s.verdict.reason = s.buses->reason(x11);
    s.verdict.usable = s.verdict.reason.empty();
    return s.verdict;
  }
  std::string why = first_line(ended->err);
  if (why.empty())
    why = ended->signal == 0 ? "exit status " + std::to_string(ended->exit_code)
                             : "signal " + std::to_string(ended->signal);
  s.verdict.reason = "bubblewrap could not make a sandbox here (" + why + ")";
  return s.verdict;
}

}  // namespace orvane::shell::webkit
