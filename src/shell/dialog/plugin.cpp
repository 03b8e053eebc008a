// The "dialog" plugin: the open dialog, which adds what the user picked to
// the file-system scope before it answers.
#include <chrono>
#include <memory>
#include <utility>

#include "dialog/dialog.hpp"
#include "dialog/options.hpp"
#include "gobject_handlers.hpp"
#include "scope/scope.hpp"
#include "text.hpp"
#include "threads.hpp"

namespace orvane::shell {
namespace {

// How long the chooser waits for the page's default path to answer. A
// folder on a share whose server is gone can hang for minutes; the chooser
// then opens without it, where it opens by default.
constexpr std::chrono::milliseconds kStartPointWait{1000};

// A chooser about to open, on the main thread: it opens once, with the
// starting point when that came in time, or without it when the wait ran
// out first.
struct Opening {
  FileChooserRequest request;
  FileChooser chooser;
  FileChooserDone done;
  base::OwnedSource wait;
  bool opened = false;
};

void open_chooser(const std::shared_ptr<Opening>& opening, std::optional<dialog::StartPoint> start) {
  if (std::exchange(opening->opened, true)) return;
  opening->wait.reset();
  if (start) {
    opening->request.start_folder = std::move(start->folder);
    opening->request.preselect = std::move(start->preselect);
  }
  opening->chooser(std::move(opening->request), std::exchange(opening->done, nullptr));
}

// Looks the page's default path up on the blocking pool; the chooser is
// handed only a folder that has just answered, so that it does not hang in
// its turn on one that stopped.
void open_from(std::shared_ptr<Opening> opening, std::string default_path) {
  opening->wait = base::OwnedSource::timeout(kStartPointWait, [opening] {
    open_chooser(opening, std::nullopt);
    return false;
  });
  base::answer_blocking([path = std::move(default_path)] { return dialog::start_point(path); },
                        [opening](std::expected<dialog::StartPoint, std::string> found) mutable {
                          std::optional<dialog::StartPoint> start;
                          if (found) start = std::move(*found);
                          base::run_on_main([opening = std::move(opening), start = std::move(start)]() mutable {
                            open_chooser(opening, std::move(start));
                          });
                        });
}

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
  FileChooserDone done = [handle, reply, directory, multiple,
                          recursive](std::optional<std::vector<std::string>> picked) {
    if (!picked) return reply(BridgeReply::ok_json(nullptr));
    // Adding to the scope saves the state file: not on the main thread.
    reply_blocking(reply, [=, picked = std::move(*picked)] {
      return answer_picks(handle, directory, multiple, recursive, picked);
    });
  };
  if (!options->default_path) {
    chooser(dialog::chooser_request(*options), std::move(done));
    return true;
  }
  open_from(std::make_shared<Opening>(dialog::chooser_request(*options), chooser, std::move(done)),
            *options->default_path);
  return true;
}

}  // namespace

PluginHandler make_dialog_plugin(ShellHandle handle, FileChooser chooser) {
  return [handle = std::move(handle), chooser = std::move(chooser)](Invocation& call) {
    return dispatch(handle, chooser, call);
  };
}

}  // namespace orvane::shell
