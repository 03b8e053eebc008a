// The window shell's core, free of GTK: the shell handle, bridge calls and
// replies, plugin commands, the file-system scope and the permission check.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "access/access.hpp"
#include "scope/file_scope.hpp"

namespace orvane::shell {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Tells the plugins that the window's page was replaced (a navigation or
// a reload committed a new document) or that the window went; what a page
// held in the shell ends with it.
class PageEvents {
 public:
  // `listener` runs on the main thread for every replacement.
  void listen(std::function<void()> listener);
  void page_replaced() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::function<void()>> listeners_;
};

// What the running shell offers to commands, jobs and the updater. Members
// are filled in while the shell is built; copies share the same state.
struct ShellServices {
  std::shared_ptr<PageEvents> pages = std::make_shared<PageEvents>();
  std::shared_ptr<FileScope> scope;                        // owned by the "fs" plugin
  std::function<void(std::function<void()>)> run_on_main;  // post work to the main thread
  std::function<void()> restart;                           // end the loop, start the program again
  std::function<void()> exit;                              // end the loop, exit 0
  // Shows a message dialog with a title, a text and two custom buttons on
  // the main thread, without blocking it; `done` receives true for the
  // confirm button, false for the cancel button or a closed dialog. Safe to
  // call from any thread.
  std::function<void(std::string title, std::string text, std::string confirm_label, std::string cancel_label,
                     std::function<void(bool confirmed)> done)>
      message_dialog;
};

struct ShellHandle {
  std::shared_ptr<ShellServices> services;
  FileScope* scope() const { return services ? services->scope.get() : nullptr; }
};

// The body of a bridge call: raw bytes or a JSON value.
using BridgeBody = std::variant<json, Bytes>;

// The outcome of one bridge call.
struct BridgeReply {
  enum class Kind { json_text, raw, failure };
  Kind kind = Kind::json_text;
  std::string text;  // json_text: the result written as JSON
  Bytes raw;         // raw: the bytes
  json error;        // failure: the error value (a JSON string for refusals)

  static BridgeReply ok_json(const json& value);
  static BridgeReply ok_raw(Bytes bytes);
  static BridgeReply ok_json_text(std::string text);  // text already written as JSON
  static BridgeReply fail(json error);
  static BridgeReply fail_text(std::string message) { return fail(json(std::move(message))); }
};

// Delivers the reply; may be called from any thread, exactly once.
using ReplyFn = std::function<void(BridgeReply)>;

// One call as handed to a command handler after the invoke-key and
// permission checks.
struct Invocation {
  std::string command;  // command part for plugins ("read_file"), full name otherwise
  BridgeBody body;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string caller_url;
  ShellHandle handle;
  ReplyFn reply;
};

// Runs `work` on the blocking pool and answers `call` with what it returns
// (or with the pool's error when the work cannot be queued).
void reply_blocking(Invocation& call, std::function<BridgeReply()> work);

// A plugin's command handler: called on the main thread, with the plugin
// store's lock held, for every allowed "plugin:<name>|<command>" call, with
// the command part as the call's command. Returns false when the plugin
// does not know the command; true means it has taken over call.reply.
using PluginHandler = std::function<bool(Invocation& call)>;

// Reads a named argument of type text from the call's body; the error is
// the full "invalid args `{}` for command `{}`: {}" refusal.
std::expected<std::string, std::string> text_argument(const Invocation& call, const std::string& key);

// "invalid args `{key}` for command `{command}`: {why}"
std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& why);

}  // namespace orvane::shell

// The shell's own plugins (path, dialog, fs) and the scope persistence.
#include "bridge/plugins.hpp"
