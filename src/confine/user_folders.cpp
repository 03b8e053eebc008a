// The user's folders, as the environment and the user database give them.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "confine_paths.hpp"
#include "text.hpp"

namespace orvane::confine {

// An absolute `path` is returned unchanged. Otherwise exactly one "/" is put between the two:
// ("/a/", "b") gives "/a/b" and ("/a", "b") gives "/a/b". An empty `folder` gives "/b".
std::string join_path(const std::string& folder, const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  if (!folder.empty() && folder.back() == '/') return folder + path;
  return folder + "/" + path;
}

std::expected<void, std::string> make_folders(const std::string& path) {
  auto is_folder = [](const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  // Walk up to the nearest folder that exists, then make the rest on the
  // way down.
  std::vector<std::string> missing;
  std::string at = path;
  // The walk stops at "/" without testing it. A relative name with no "/" is the only entry
  // recorded.
  while (!at.empty() && !is_folder(at)) {
    missing.push_back(at);
    // Trailing slashes are skipped before the cut: "/a/b/" has its last "/" at index 2, so `at`
    // becomes "/a".
    auto end = at.find_last_not_of('/');
    if (end == std::string::npos) break;
    auto slash = at.find_last_of('/', end);
    if (slash == std::string::npos) break;
    at = at.substr(0, slash == 0 ? 1 : slash);
    if (at == "/") break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Folders are made from the outermost missing one inwards, so each parent exists before its
    // child.
    if (mkdir(it->c_str(), 0777) == 0) continue;
    const int err = errno;
    // EEXIST on something that is not a folder is reported as ENOTDIR.
    if (err == EEXIST && is_folder(*it)) continue;  // made by someone else meanwhile
    return std::unexpected(base::system_error_text(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

std::optional<std::string> home_variable() {
  if (const char* home = std::getenv("HOME")) return std::string(home);
  return std::nullopt;
}

std::optional<std::string> home_folder() {
  // A HOME that is set but empty falls through to the user database.
  if (auto home = home_variable(); home && !home->empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // When sysconf gives no size, 16384 bytes are used. On ERANGE the buffer doubles, up to 1 MiB.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

std::string temp_folder() {
  // TMPDIR is taken exactly as set, without the absolute test applied to the XDG variables.
  if (const char* tmp = std::getenv("TMPDIR")) return std::string(tmp);
  return "/tmp";
}

namespace {

// The variable when it is set and absolute (so non-empty).
std::optional<std::string> absolute_variable(const char* name) {
  if (const char* value = std::getenv(name); value && value[0] == '/') return std::string(value);
  return std::nullopt;
}

std::optional<std::string> variable_or_home(const char* name, const char* below_home) {
  // A relative or empty XDG variable is ignored. With HOME=/home/u, user_config_folder gives
  // "/home/u/.config".
  if (auto value = absolute_variable(name)) return value;
  auto home = home_folder();
  if (!home) return std::nullopt;
  return join_path(*home, below_home);
}

}  // namespace

std::optional<std::string> user_data_folder() { return variable_or_home("XDG_DATA_HOME", ".local/share"); }
std::optional<std::string> user_config_folder() { return variable_or_home("XDG_CONFIG_HOME", ".config"); }
std::optional<std::string> user_cache_folder() { return variable_or_home("XDG_CACHE_HOME", ".cache"); }
std::optional<std::string> user_bin_folder() { return variable_or_home("XDG_BIN_HOME", ".local/bin"); }
// There is no fallback below home: an unset or relative variable gives nullopt.
std::optional<std::string> runtime_folder() { return absolute_variable("XDG_RUNTIME_DIR"); }

std::optional<std::string> absolute_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  // The result is not normalised: "../x" becomes "<cwd>/../x". An empty path gives the working
  // folder itself.
  return path.empty() ? cwd.string() : join_path(cwd.string(), path);
}

}  // namespace orvane::confine
