// The base folders of the codes 1..23, the XDG user folders and the
// program's resource folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "confine_paths.hpp"
#include "identity.hpp"
#include "path/path.hpp"
#include "program_path.hpp"
#include "scope/scope.hpp"
#include "text.hpp"

namespace orvane::shell::path_ops {
namespace {

const char kUnknown[] = "unknown path";

// APPDIR as it was when the program started.
const std::optional<std::string> g_appdir_at_start = [] {
  // Read once during static initialisation, so later changes to APPDIR do not affect
  // resource_folder.
  const char* v = std::getenv("APPDIR");
  return v ? std::optional<std::string>(v) : std::nullopt;
}();

using confine::user_bin_folder;
using confine::user_cache_folder;
using confine::user_config_folder;

// A key or value of user-dirs.dirs without the blanks around it, and
// without the carriage return of a line that ended in CR LF.
std::string trim_blanks(const std::string& s) {
  // Spaces and tabs are stripped on both sides, and a CR only at the end.
  return std::string(base::trim_end(base::trim_start(s, " \t"), " \t\r"));
}

// A quoted value with its backslash escapes undone; nullopt when unquoted.
std::optional<std::string> unquote(const std::string& value) {
  // Both ends must be quotes. A backslash makes the next character literal: the value "a\"b" in
  // quotes gives a"b. A backslash just before the closing quote is kept as it is.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// Tries `<program folder>/../lib/<product>`, canonicalised by realpath, which fails when the
// folder does not exist; then the same path under the start-time APPDIR; then /usr/lib/<product>.
std::optional<std::string> resource_folder() {
  auto read = base::running_program_path();
  if (!read) return std::nullopt;
  const std::string& exe_path = *read;
  auto slash = exe_path.rfind('/');
  // A program at "/x" gives "/", and a path without any slash gives ".".
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : exe_path.substr(0, slash));
  std::string candidate = join_path(folder, "../lib/" + std::string(config::kProductName));
  if (char* canonical = realpath(candidate.c_str(), nullptr)) {
    std::string out(canonical);
    free(canonical);
    return out;
  }
  if (g_appdir_at_start) return *g_appdir_at_start + "/usr/lib/" + std::string(config::kProductName);
  return "/usr/lib/" + std::string(config::kProductName);
}

}  // namespace

// Returns the first line whose key matches and whose quoted value is "$HOME/<rest>" or absolute.
// Unquoted, relative or bare "$HOME/" values are skipped, so a later line can still supply the
// folder.
std::optional<std::string> xdg_user_folder(const std::string& name) {
  auto config = user_config_folder();
  if (!config) return std::nullopt;
  std::ifstream file(join_path(*config, "user-dirs.dirs"), std::ios::binary);
  if (!file) return std::nullopt;
  const std::string wanted = "XDG_" + name + "_DIR";
  std::string line;
  while (std::getline(file, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos || trim_blanks(line.substr(0, eq)) != wanted) continue;
    auto value = unquote(trim_blanks(line.substr(eq + 1)));
    if (!value) continue;
    if (value->starts_with("$HOME/")) {
      if (*value == "$HOME/") continue;
      auto home = home_folder();
      if (!home) continue;
      // Six characters is the length of "$HOME/".
      return join_path(*home, value->substr(6));
    }
    if (value->starts_with("/")) return *value;
  }
  return std::nullopt;
}

// Codes outside 1..23 fall to the default and, like any folder that cannot be found, yield
// "unknown path". Codes 4 and 5 share the data folder, and 14 and 15 share the application data
// folder.
std::expected<std::string, std::string> base_folder(int code) {
  std::optional<std::string> folder;
  // Appends the identifier and keeps a missing folder missing.
  auto app = [](std::optional<std::string> f) {
    return f ? std::optional<std::string>(join_path(*f, std::string(config::kIdentifier))) : std::nullopt;
  };
  switch (code) {
    case 1:
      folder = xdg_user_folder("MUSIC");
      break;
    case 2:
      folder = user_cache_folder();
      break;
    case 3:
      folder = user_config_folder();
      break;
    case 4:
    case 5:
      folder = user_data_folder();
      break;
    case 6:
      folder = xdg_user_folder("DOCUMENTS");
      break;
    case 7:
      folder = xdg_user_folder("DOWNLOAD");
      break;
    case 8:
      folder = xdg_user_folder("PICTURES");
      break;
    case 9:
      folder = xdg_user_folder("PUBLICSHARE");
      break;
    case 10:
      folder = xdg_user_folder("VIDEOS");
      break;
    case 11:
      folder = resource_folder();
      break;
    case 12:
      folder = confine::temp_folder();
      break;
    case 13:
      folder = app(user_config_folder());
      break;
    case 14:
    case 15:
      folder = app(user_data_folder());
      break;
    case 16:
      folder = app(user_cache_folder());
      break;
    case 17: {
      auto f = app(user_data_folder());
      if (f) folder = join_path(*f, "logs");
      break;
    }
    case 18:
      folder = xdg_user_folder("DESKTOP");
      break;
    case 19:
      folder = user_bin_folder();
      break;
    case 20: {
      auto f = user_data_folder();
      if (f) folder = join_path(*f, "fonts");
      break;
    }
    case 21:
      folder = home_folder();
      break;
    case 22:
      folder = confine::runtime_folder();
      break;
    case 23:
      folder = xdg_user_folder("TEMPLATES");
      break;
    default:
      break;
  }
  if (!folder) return std::unexpected(kUnknown);
  return *folder;
}

// Without a path, or when the base fails, the base result is returned as it is.
std::expected<std::string, std::string> resolve_directory(int code, const std::optional<std::string>& path) {
  auto base = base_folder(code);
  if (!base || !path) return base;
  // For code 11, "/" becomes "_root_" and ".." becomes "_up_", so "../x" gives `<resource>/_up_/x`
  // and stays inside the resource folder; "." components are dropped.
  if (code != kResourceCode) return join_path(*base, *path);
  std::string out = *base;
  for (const auto& comp : components(*path, false)) {
    if (comp == "/") {
      out = join_path(out, "_root_");
    } else if (comp == "..") {
      out = join_path(out, "_up_");
    } else {
      out = join_path(out, comp);
    }
  }
  return out;
}

}  // namespace orvane::shell::path_ops
