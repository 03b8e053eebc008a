// The "dialog" plugin: the open dialog, and the file chooser it asks the
// desktop to show. The public face of dialog/.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"

namespace orvane::shell {

// What the open dialog asks the desktop's file chooser to show.
struct FileChooserFilter {
  std::string name;                   // label
  std::vector<std::string> patterns;  // "*.odt", ...
};

struct FileChooserRequest {
  bool directory = false;                   // pick folders instead of files
  bool multiple = false;                    // several entries may be picked
  std::string title;                        // "Open File" / "Select Folder" when not given
  std::vector<FileChooserFilter> filters;   // empty for folder pickers
  std::optional<std::string> start_folder;  // folder the chooser opens in
  std::optional<std::string> preselect;     // entry to preselect (full path)
};

// The user's answer: the picked paths in the chooser's order (file-system
// bytes), or nullopt when the chooser was cancelled or closed.
using FileChooserDone = std::function<void(std::optional<std::vector<std::string>> picked)>;

// Shows a chooser on the main thread without blocking it and calls `done`
// exactly once, on the main thread, with the user's answer.
using FileChooser = std::function<void(FileChooserRequest request, FileChooserDone done)>;

// "plugin:dialog|open". The picked entries are added to handle.scope()
// (which saves the scope) before the answer is sent.
PluginHandler make_dialog_plugin(ShellHandle handle, FileChooser chooser);

}  // namespace orvane::shell
