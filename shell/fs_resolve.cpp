// Confining a file command's path to the file-system scope.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base.hpp"
#include "fs_internal.hpp"
#include "path_ops.hpp"
#include "plugins.hpp"

namespace orvane::shell::fs {
namespace {

// A bound on the links followed by canonical_target, so a link cycle ends in nullopt instead of
// endless recursion.
constexpr int kMaxLinks = 40;

// realpath succeeds only when every component exists; canonical_target_counted falls back to its
// own walk otherwise.
std::optional<std::string> system_canonical(const std::string& path) {
  if (path.empty()) return std::nullopt;  // no entry has the empty name
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  free(resolved);
  return out;
}

// Doubles the buffer from 256 while readlink fills it completely, since a full buffer may mean the
// target was cut short. It gives up at 65536 bytes.
std::optional<std::string> read_link(const std::string& path) {
  std::string buffer(256, '\0');
  while (true) {
    ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (buffer.size() >= (1u << 16)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

// Splits off the last component: {parent, name}; name empty for the root
// or an empty path. A relative single name has the parent ".".
std::pair<std::string, std::string> split_last(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") return {p, ""};
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return {".", p};
  std::string parent = slash == 0 ? "/" : p.substr(0, slash);
  return {parent, p.substr(slash + 1)};
}

// Resolves a path whose tail may not exist. A dangling link is followed up to kMaxLinks, with a
// relative target taken from the link's folder. Otherwise the parent is resolved and the last name
// appended, so /a/new.txt, where /a is a link to /b, gives /b/new.txt.
std::optional<std::string> canonical_target_counted(const std::string& path, int links) {
  if (auto c = system_canonical(path)) return c;
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (links >= kMaxLinks) return std::nullopt;
    auto target = read_link(path);
    if (!target) return std::nullopt;
    if (!target->starts_with("/")) target = join_path(split_last(path).first, *target);
    return canonical_target_counted(*target, links + 1);
  }
  auto [parent, name] = split_last(path);
  if (name.empty()) return path;
  auto base = canonical_target_counted(parent, links);
  if (!base) return std::nullopt;
  if (name == ".") return base;
  // For /x/gone/.., the parent /x/gone resolves to the canonical /x followed by gone, and ".."
  // drops that last name, giving the canonical /x.
  if (name == "..") return split_last(*base).first;
  return join_path(*base, name);
}

bool same_ascii_insensitive(char a, char b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(a) == lower(b);
}

}  // namespace

std::optional<std::string> canonical_target(const std::string& path) { return canonical_target_counted(path, 0); }

bool pattern_matches(const std::string& pattern, const std::string& path, bool literal_leading_dot) {
  std::size_t pi = 0;
  std::size_t ti = 0;
  while (pi < pattern.size()) {
    char want;
    if (pattern[pi] == '[' && pi + 2 < pattern.size() && pattern[pi + 2] == ']') {
      want = pattern[pi + 1];
      pi += 3;
    } else if (pattern[pi] == '*') {
      // Each compare is true only when the rest of the pattern is exactly that text.
      bool tree = pattern.compare(pi, std::string::npos, "**") == 0;
      bool flat = pattern.compare(pi, std::string::npos, "*") == 0;
      if (!tree && !flat) return false;  // wildcards only ever end a pattern
      std::string rest = path.substr(ti);
      if (flat && rest.find('/') != std::string::npos) return false;
      if (literal_leading_dot) {
        bool at_start = ti == 0 || path[ti - 1] == '/';
        for (std::size_t k = 0; k < rest.size(); ++k) {
          // A dot starting any component of the rest blocks the match, so "**" never reaches into
          // hidden names.
          if (rest[k] == '.' && ((k == 0 && at_start) || (k > 0 && rest[k - 1] == '/'))) return false;
        }
      }
      return true;
    } else {
      want = pattern[pi];
      pi += 1;
    }
    if (ti >= path.size() || !same_ascii_insensitive(path[ti], want)) return false;
    ++ti;
  }
  // The literal part must use up the whole path, so "/a" does not match "/ab", though it does
  // match "/A".
  return ti == path.size();
}

std::string at_path_error(const std::string& prefix, const std::string& path, int err) {
  return prefix + " " + base::lossy_utf8(path) + " with error: " + base::system_error_text(err);
}

// Forbidden patterns are checked against both the path as written (rejoined) and its canonical
// target, so a link cannot lead around a forbidden name in either form. The allowed check uses the
// target only. The joined path, not the canonical one, is returned.
std::expected<std::string, std::string> resolve_command_path(const PathArgument& arg, std::optional<int> base_code,
                                                             const FileScope* scope, bool literal_leading_dot) {
  auto path = path_of(arg);
  if (!path) return std::unexpected(path.error());
  if (base_code) {
    auto base = path_ops::base_folder(*base_code);
    if (!base) return std::unexpected(base.error());
    *path = join_path(*base, *path);
  }
  const std::string refused = "forbidden path: " + base::lossy_utf8(*path);
  // The system would see only the text before a NUL byte: not the path
  // that the tests below would have checked.
  if (!scope || path->find('\0') != std::string::npos) return std::unexpected(refused);
  auto target = canonical_target(*path);
  // A path that cannot be canonicalised, such as one through a link cycle, is refused.
  if (!target) return std::unexpected(refused);
  const std::string plain = path_ops::rejoined(*path);
  for (const auto& pattern : scope->forbidden_patterns()) {
    if (pattern_matches(pattern, plain, literal_leading_dot) || pattern_matches(pattern, *target, literal_leading_dot)) {
      return std::unexpected(refused);
    }
  }
  if (!scope->scope_allows(*target)) return std::unexpected(refused);
  return *path;
}

}  // namespace orvane::shell::fs
