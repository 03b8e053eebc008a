// The shell's own plugins that the site uses: the path helpers ("path"),
// the open dialog ("dialog"), the file commands and file handles ("fs"),
// and the scope persistence with the data folders it relies on.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scope/file_scope.hpp"
#include "shell.hpp"

namespace orvane::shell {

inline constexpr const char* kAppIdentifier = "com.orvane.app";
inline constexpr const char* kProductName = "Orvane";
inline constexpr const char* kPersistedScopeFileName = ".persisted-scope";

// ---- Data folders ----------------------------------------------------------

// HOME when set and non-empty, else the user database's home folder of the
// current user; nullopt when neither gives a non-empty folder.
std::optional<std::string> home_folder();

// XDG_DATA_HOME when set, non-empty and absolute, else home/.local/share.
std::optional<std::string> user_data_folder();

// The user's data folder joined with "com.orvane.app": holds the state
// file ".persisted-scope" and the web view's data, cache and "cookies".
std::optional<std::string> app_data_folder();

// Creates the folder with every missing parent (mode 0777 before the
// umask); an existing folder, or a link to one, is fine. The error is the
// system's text for the first component that could not be made.
std::expected<void, std::string> make_folders(const std::string& path);

// Appends `path` to `folder`: an absolute path replaces the folder,
// otherwise a "/" is put between them unless the folder ends in one.
std::string join_path(const std::string& folder, const std::string& path);

// ---- File-system scope -----------------------------------------------------

// The scope the "fs" plugin owns; put it into ShellServices::scope before
// the plugins are made. The program passes false (its configuration's
// "requireLiteralLeadingDot").
std::shared_ptr<FileScope> create_file_scope(bool require_literal_leading_dot);

// Start-up step of the scope persistence, run once right after the scope is
// created: forbids the state file, restores the remembered patterns from
// it, rewrites it, and registers the listener that saves the scope after
// every allowed addition. `data_folder` is app_data_folder(); with nullopt
// nothing is forbidden, restored, saved or listened to.
void restore_persisted_scope(const std::shared_ptr<FileScope>& scope, const std::optional<std::string>& data_folder);

// ---- Plugins -----------------------------------------------------------------

// "plugin:path|<command>": resolve_directory, resolve, normalize, join,
// dirname, extname, basename, is_absolute.
PluginHandler make_path_plugin();

// "plugin:fs|<command>": exists, stat, read_dir, read_file, read_text_file,
// mkdir, remove, write_file, write_text_file, open, write. Confines every
// path to handle.scope(). The plugin holds the window's table of open file
// handles (at most 1,024); they are closed when the page is replaced
// (handle.services->pages) and when the last copy of the handler is dropped.
PluginHandler make_fs_plugin(ShellHandle handle);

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
