// The open dialog's options and the chooser request made from them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "dialog/dialog.hpp"

namespace orvane::shell::dialog {

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenOptions {
  std::optional<std::string> title;
  std::vector<Filter> filters;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> default_path;
  bool recursive = false;
};

// Reads the `options` value (an object, or an array of 7 to 9 values in the
// order title, filters, multiple, directory, defaultPath, recursive,
// canCreateDirectories, pickerMode, fileAccessMode). The error is the
// reader's inner message.
std::expected<OpenOptions, std::string> parse_open_options(const json& value);

// The chooser request: kind, title and filters. The starting point is
// start_point's.
FileChooserRequest chooser_request(const OpenOptions& options);

// Where the chooser opens for `defaultPath`: its start folder, and the entry
// to preselect in it.
struct StartPoint {
  std::optional<std::string> folder;
  std::optional<std::string> preselect;
};

// Looks the path up in the file system (it may lie on a share that does not
// answer): never on the main thread.
StartPoint start_point(const std::string& default_path);

}  // namespace orvane::shell::dialog
