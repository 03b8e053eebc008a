// The "path" plugin, and what the file and dialog commands share with it:
// the base folders of the codes 1..23 and the text computations of the
// path helpers. The public face of path/.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"

namespace orvane::shell {

// "plugin:path|<command>": resolve_directory, resolve, normalize, join,
// dirname, extname, basename, is_absolute.
PluginHandler make_path_plugin();

}  // namespace orvane::shell

namespace orvane::shell::path_ops {

// Codes 1..23 of the base folders (Audio .. Template).
inline constexpr int kFirstBaseCode = 1;
inline constexpr int kLastBaseCode = 23;
inline constexpr int kResourceCode = 11;

// A base-folder code argument, kFirstBaseCode..kLastBaseCode; other
// numbers and other values are refused with the argument reader's wording.
std::expected<int, std::string> as_base_code(const json& v);

// The folder of a base code; "unknown path" when it cannot be determined.
// Nothing is created and the folder need not exist.
std::expected<std::string, std::string> base_folder(int code);

// The base folder, with `path` appended (code 11 keeps the path inside the
// resource folder).
std::expected<std::string, std::string> resolve_directory(int code, const std::optional<std::string>& path);

// The folder configured under XDG_<name>_DIR in "user-dirs.dirs".
std::optional<std::string> xdg_user_folder(const std::string& name);

// The component walk; `backslash_is_separator_end` lets a result ending in
// a backslash take the next name without a "/".
std::string walk(const std::string& text, bool backslash_is_separator_end);

std::string resolve(const std::string& current_folder, const std::vector<std::string>& paths);
std::string normalize(const std::string& path);
std::string join(const std::vector<std::string>& paths);
std::expected<std::string, std::string> dirname(const std::string& path);
std::expected<std::string, std::string> extname(const std::string& path);
std::expected<std::string, std::string> basename(const std::string& path, const std::optional<std::string>& ext);
bool is_absolute(const std::string& path);

// The text's components: a leading "/" as "/", then the names and ".."
// ("." and empty components dropped, a "." that begins a relative path
// kept when keep_leading_dot).
std::vector<std::string> components(const std::string& text, bool keep_leading_dot);

// The path rejoined from its components (keep_leading_dot): repeated "/"
// and "." dropped (a leading "." kept), no trailing "/", ".." kept as it is.
std::string rejoined(const std::string& path);

}  // namespace orvane::shell::path_ops
