// The WebKitGTK side of the window shell: one GTK window with one web
// view, the app scheme for the embedded pages, the bridge over the "ipc"
// scheme and the "ipc" script message handler, the page scripts and the
// window's policies. Everything here runs on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.hpp"
#include "bridge/channel.hpp"
#include "bridge/router.hpp"

namespace orvane::shell::webkit {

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
  // bridge's own scripts.
  std::vector<std::string> page_scripts;
  std::function<AppAnswer(const std::string& request_url)> app_server;
  // Consulted for every navigation whose URL parses; false cancels it.
  std::function<bool(const std::string& url)> allow_navigation;
  // Called for every new-window request whose URL parses; the request is
  // always refused.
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

// The bridge's page scripts, in the order they run: window.ipc, marker,
// transport (holding the key), metadata, bundle, path helpers.
std::vector<std::string> bridge_page_scripts(const std::string& invoke_key, const std::string& window_label);

// One script file of the bridge as embedded ("transport", "bundle", ...).
std::string embedded_script(const std::string& name);

class MainWindow;

// Creates the window, shows it and starts loading options.url. The
// window lives until the user closes it; the record returned lives as long
// as the window or as long as the caller keeps it, whichever is longer.
std::expected<std::shared_ptr<MainWindow>, std::string> open_window(WindowOptions options,
                                                                    std::shared_ptr<Router> router,
                                                                    std::shared_ptr<ParkedReplies> parked);

// Evaluates a script in the window's main frame (main thread).
void evaluate_script(MainWindow& window, const std::string& script);

// The address of the page in the main frame; empty when none.
std::string current_url(MainWindow& window);

}  // namespace orvane::shell::webkit
