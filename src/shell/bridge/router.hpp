// Routing of bridge calls: the invoke-key check, the permission check,
// then a plugin command to its plugin or an application command to the
// application's handler. Runs on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/call.hpp"

namespace orvane::shell {

// The permission check as routing uses it: nullopt allows the call,
// otherwise the refusal text ("Command {} not allowed by ACL").
using PermissionCheck =
    std::function<std::optional<std::string>(const std::string& command, const std::string& window_label,
                                             const std::string& webview_label, const std::string& caller_url)>;

// The one handler of application commands (names without "plugin:").
// Returns false for names it does not serve.
using AppCommandHandler = std::function<bool(Invocation& call)>;

// Splits "plugin:<name>|<command>[|...]"; nullopt for other texts.
struct PluginCommand {
  std::string plugin;
  std::string command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view text);

// Writes the invoke-key mismatch line. The line names the mismatch but
// never either key: the run's key is a secret of the running process.
using MismatchReport = std::function<void(const std::string& line)>;

class Router {
 public:
  Router(std::string invoke_key, ShellHandle handle);

  const std::string& invoke_key() const { return invoke_key_; }
  // The key of the page now shown (main thread): each page load has its
  // own, so a key seen by one page is worthless on the next. Empty: no
  // page may call.
  void set_invoke_key(std::string key) { invoke_key_ = std::move(key); }

  void set_permission_check(PermissionCheck check);
  void set_app_handler(AppCommandHandler handler);

  // Adds a plugin; false when a plugin of that name exists already.
  bool register_plugin(const std::string& name, PluginHandler handler);

  // Routes one call. `reply` is called at most once, from any thread. It
  // is never called when the call's invoke key is not the current page's
  // key, nor when the page the call came from ends before the call's work
  // has run: the file commands' queue drops that page's waiting calls
  // with their replies, since no page is left to receive them.
  void route(BridgeCall call, ReplyFn reply);

 private:
  friend struct BridgeTestAccess;  // bridge/testing.hpp

  std::string invoke_key_;
  ShellHandle handle_;
  PermissionCheck check_;
  AppCommandHandler app_handler_;
  MismatchReport mismatch_report_;
  mutable std::mutex plugins_lock_;
  std::map<std::string, std::shared_ptr<const PluginHandler>> plugins_;
};

}  // namespace orvane::shell
