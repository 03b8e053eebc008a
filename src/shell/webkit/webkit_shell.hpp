// The GTK and WebKitGTK side of the window shell: a target of its own
// (orvane_shell_webkit) on top of the shell's core, which is free of GTK.
// The public face of webkit/: the one GTK window with one web view, the app
// scheme for the embedded pages, the bridge over the "ipc" scheme and the
// "ipc" script message handler, the page scripts and the window's policies,
// all on the main thread; the desktop's file chooser for the open dialog;
// and the trial of whether the engine's sandbox can run here.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/transport.hpp"
#include "dialog/dialog.hpp"

namespace orvane::shell::webkit {

// ---- The window --------------------------------------------------------------

// One answer of the app scheme.
struct AppAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::vector<std::uint8_t> body;
};

// Kinds of permission requests as the policy sees them.
enum class PermissionKind : int {
  microphone = 0,
  camera = 1,
  location = 2,
  notifications = 3,
  media_other = 5,
  pointer_lock = 11,
  other = 15
};
enum class PermissionAnswer : int { allow = 0, deny = 1, undecided = 2 };

struct WindowOptions {
  std::string label = "main";
  std::string title;
  std::string url;  // first page
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  std::string user_agent;
  // Run at document start in the main frame, in this order, after the
  // bridge's own scripts; like those, only in pages of the app scheme and
  // of `script_origins`.
  std::vector<std::string> page_scripts;
  // The origins ("scheme://host[:port]") whose pages, in the main frame,
  // receive the page scripts and may call, besides the app scheme's own.
  std::vector<std::string> script_origins;
  std::function<AppAnswer(const std::string& request_url)> app_server;
  // Consulted for every navigation whose URL parses, of any frame; false
  // cancels it.
  std::function<bool(const std::string& url)> allow_navigation;
  // Called for a cancelled navigation that the user asked for in the page
  // shown: one that the engine marks as the user's, to an address that
  // the page's top document itself was asked for since the user's last
  // act there (the link the click follows, the form submitted), once per
  // address; or a redirect of the main frame's load that began so. The
  // engine does not say which frame navigates; no frame can have its
  // address told by the top document, so a frame's navigation never comes
  // here, with or without a click.
  std::function<void(const std::string& url)> refused_navigation;
  // Called for a new-window request whose URL parses and that the user
  // asked for in the page shown (as for refused_navigation: a link of the
  // top document, or its own window.open); every new-window request is
  // refused.
  std::function<void(const std::string& url)> new_window;
  // Consulted for every permission request; `page_url` is the address of
  // the page in the main frame (empty when there is none).
  std::function<PermissionAnswer(const std::string& page_url, PermissionKind kind)> permission;
  // Consulted when the main frame's load of `url` fails for a network
  // reason (name not resolved, connection refused or reset, TLS failure,
  // time-out; never for an HTTP status, which is the page's own content):
  // the address of the page to show instead, or nothing to leave the
  // failure to the engine. While that page is shown, a load that fails
  // again for the same address leaves it in place.
  std::function<std::optional<std::string>(const std::string& url)> unreachable_page;
  // Consulted when the page's renderer stopped once too often to be
  // loaded again by itself (three times within a minute): the address of
  // the program's page to show instead, given the address of the page that
  // was shown. Nothing, or the page that was shown itself, leaves the
  // window as it is until F5 or Ctrl+R loads that page again.
  std::function<std::optional<std::string>(const std::string& shown_url)> stopped_page;
  // How long the page's web process may go without answering (a script
  // that never ends) before the user is asked whether to wait or to reload
  // it; after Wait, how long until the next question.
  std::chrono::milliseconds answer_wait{10000};
  // The web view's data, cache and "cookies", all in this one folder,
  // which must exist; empty: ephemeral.
  std::string data_folder;
  // The web processes run in the engine's sandbox. Only where it can run
  // (see SandboxTrial): elsewhere the engine ends the program.
  bool sandbox = false;
  std::vector<std::uint8_t> icon_rgba;  // 32 x 32 RGBA, may be empty
  std::function<void()> on_closed;      // after the window is destroyed
  // When a new document replaces the page (navigation, reload), when the
  // page's renderer stopped, and when the window is destroyed, before
  // on_closed.
  std::function<void()> on_page_replaced;
};

class MainWindow;

// Creates the window, shows it and starts loading options.url. The
// window lives until the user closes it; the record returned lives as long
// as the window or as long as the caller keeps it, whichever is longer.
std::expected<std::shared_ptr<MainWindow>, std::string> open_window(WindowOptions options,
                                                                    std::shared_ptr<Router> router,
                                                                    std::shared_ptr<ParkedReplies> parked);

// open_window in two steps, for a caller that learns options.sandbox and
// options.data_folder only while the window is already on screen (the
// engine fixes both before its first process starts, which the web view
// starts): the window first, shown at once and empty; then, on the main
// thread, its web view with those two and the first page. Showing the
// page of a window that has gone, or a second time, does nothing.
std::expected<std::shared_ptr<MainWindow>, std::string> open_window_frame(WindowOptions options,
                                                                          std::shared_ptr<Router> router,
                                                                          std::shared_ptr<ParkedReplies> parked);
std::expected<void, std::string> show_first_page(MainWindow& window, bool sandbox, std::string data_folder);

// Closes the window as the user's close request does (main thread): its
// delete event, then, unless a handler keeps it, the window is destroyed
// with its web view and on_closed runs. Unlike a request through the
// window manager, it is not held back while a modal dialog of the program
// is shown. Nothing once the window is gone; the caller keeps the record.
void close_window(MainWindow& window);

// Evaluates a script in the window's main frame (main thread).
void evaluate_script(MainWindow& window, const std::string& script);

// The address of the page in the main frame; empty when none.
std::string current_url(MainWindow& window);

// ---- File chooser ------------------------------------------------------------

// A FileChooser over GTK's native file chooser: shown without a parent
// window, it leaves the main loop running and calls `done` from the main
// loop when the user confirms, cancels or closes it. Call it on the main
// thread after GTK is initialised.
FileChooser gtk_file_chooser();

// ---- Sandbox trial -----------------------------------------------------------

// Whether the web engine's sandbox can run here. The engine confines its
// web processes with bubblewrap (new mount, PID, network and UTS
// namespaces and a seccomp filter) and reaches the session's buses through
// a D-Bus proxy; switched on where bubblewrap cannot work, the engine ends
// the whole program at its first web process. So before the first web
// view exists the program runs bubblewrap once the same way, with a filter
// that allows everything, and switches the sandbox on only when that
// worked and the proxy is there.
//
// The proxy runs in bubblewrap too, with the folder of each bus socket it
// serves (the session bus and the accessibility bus) bound in; a folder
// that is gone makes that bubblewrap fail, and the engine then ends the
// program. So the trial also finds each bus the engine will proxy, where
// the engine finds it, and checks that it can be reached: the session bus
// from DBUS_SESSION_BUS_ADDRESS, else as GLib finds or autolaunches it;
// the accessibility bus from AT_SPI_BUS_ADDRESS, else from the X root
// window's AT_SPI_BUS property (on an X display), else as its launcher
// answers over the session bus. Under a bare X session those two name a
// socket in the runtime folder as long as the display lives, also once
// that folder has been cleaned.
//
// The trial is started early and read later, so that its few milliseconds
// pass while start-up does other work.

// Where the engine looks for the two programs.
inline constexpr const char* kSandboxLauncher = "/usr/bin/bwrap";
inline constexpr const char* kSandboxBusProxy = "/usr/bin/xdg-dbus-proxy";
// The engine's own switch; when it is set the engine keeps its sandbox off
// and no trial is run.
inline constexpr const char* kSandboxOffVariable = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// Empty when a client can connect to the bus at the D-Bus `address`, or
// when its first entry is no socket in the file system (an abstract
// socket, TCP: the proxy reaches those as they are, with nothing to bind);
// otherwise the system's text for why the socket cannot be reached.
std::string bus_unreachable(std::string_view address);

struct SandboxVerdict {
  bool usable = false;
  // Empty when usable or when the user switched the sandbox off;
  // otherwise one line saying why it cannot run.
  std::string reason;
};

// How long the first page waits for the trial before it counts as failed.
inline constexpr std::chrono::milliseconds kSandboxTrialLimit{2000};

class SandboxTrial {
 public:
  // Starts bubblewrap (at `launcher`) in the background, unless the
  // engine's switch is set or a program is missing. Never blocks.
  explicit SandboxTrial(std::string launcher = kSandboxLauncher, std::string bus_proxy = kSandboxBusProxy);
  ~SandboxTrial();
  SandboxTrial(const SandboxTrial&) = delete;
  SandboxTrial& operator=(const SandboxTrial&) = delete;

  // Waits for the trial (at most `limit`, then it is ended and counts as
  // failed) and answers the verdict; later calls answer the same. Called
  // on GTK's thread, after GTK has opened its display, or on another
  // thread before GTK is started.
  SandboxVerdict verdict(std::chrono::milliseconds limit = kSandboxTrialLimit);

  // The same without blocking: called on the main thread, after GTK has
  // opened its display; the wait runs on a thread of its own and `done`
  // gets the verdict on the main thread. Once only.
  void when_decided(std::function<void(SandboxVerdict)> done, std::chrono::milliseconds limit = kSandboxTrialLimit);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvane::shell::webkit
