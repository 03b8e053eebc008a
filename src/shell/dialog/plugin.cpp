// The "dialog" plugin: the open dialog, which adds what the user picked to
// the file-system scope before it answers.
#include "base.hpp"
#include "dialog/dialog.hpp"
#include "dialog/options.hpp"
#include "scope/scope.hpp"

namespace orvane::shell {
namespace {

// Adds the picks to the scope and builds the answer.
BridgeReply answer_picks(const ShellHandle& handle, bool directory, bool multiple, bool recursive,
                         const std::vector<std::string>& picked) {
  FileScope* scope = handle.scope();
  json list = json::array();
  bool unreadable = false;
  for (const auto& path : picked) {
    // A path that is not UTF-8 cannot be answered and is not added; the
    // other picks still join the scope before the call fails.
    if (!base::is_valid_utf8(path)) {
      unreadable = true;
      continue;
    }
    if (scope) {
      auto added = directory ? scope->scope_add_folder(path, recursive) : scope->scope_add_file(path);
      if (!added) return BridgeReply::fail_text(added.error());
    }
    list.push_back(path);
  }
  if (unreadable) return BridgeReply::fail_text("JSON error: path contains invalid UTF-8 characters");
  if (list.empty()) return BridgeReply::ok_json(nullptr);
  return BridgeReply::ok_json(multiple ? list : list.front());
}

bool dispatch(const ShellHandle& handle, const FileChooser& chooser, Invocation& call) {
  if (call.command != "open") return false;
  auto raw = args::member(call, "options", true);
  if (!raw) return call.reply(BridgeReply::fail_text(raw.error())), true;
  auto options = dialog::parse_open_options(**raw);
  if (!options) return call.reply(BridgeReply::fail_text(args::arg_error(call, "options", options.error()))), true;
  if (!chooser) return call.reply(BridgeReply::fail_text("no file chooser on this platform")), true;

  ReplyFn reply = call.reply;
  const bool directory = options->directory;
  const bool multiple = options->multiple;
  const bool recursive = options->recursive;
  chooser(dialog::chooser_request(*options),
          [handle, reply, directory, multiple, recursive](std::optional<std::vector<std::string>> picked) {
            if (!picked) return reply(BridgeReply::ok_json(nullptr));
            // Adding to the scope saves the state file: not on the main thread.
            reply_blocking(reply, [=, picked = std::move(*picked)] {
              return answer_picks(handle, directory, multiple, recursive, picked);
            });
          });
  return true;
}

}  // namespace

PluginHandler make_dialog_plugin(ShellHandle handle, FileChooser chooser) {
  return [handle = std::move(handle), chooser = std::move(chooser)](Invocation& call) {
    return dispatch(handle, chooser, call);
  };
}

}  // namespace orvane::shell
