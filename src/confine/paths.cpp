// Path forms of the file-system scope: normalising, and the canonical
// forms an addition is recorded under.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "descriptor_limit.hpp"
#include "open_at.hpp"
#include "scope_detail.hpp"

namespace orvane::confine::path_form {

bool has_dot_dot(std::string_view path) {
  while (!path.empty()) {
    auto slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

std::string normalise(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  bool first = true;
  while (!rest.empty() || first) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty() && !(part == "." && !(first && !absolute))) parts.push_back(part);
    first = false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace orvane::confine::path_form

namespace orvane::confine::scope_detail {
namespace {

// The canonical path of an existing entry. The kernel resolves the whole
// path in one walk (open with O_PATH, then the descriptor's link in /proc),
// which costs three system calls whatever the depth; realpath(3) is the
// fall-back when /proc is not there.
std::optional<std::string> real_path(const std::string& path, int* err = nullptr) {
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = errno;
    return std::nullopt;
  }
  auto located = base::location_of(fd);
  ::close(fd);
  if (located) return located;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) {
    if (err) *err = errno;
    return std::nullopt;
  }
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

std::optional<std::string> canonical_form(std::string_view path) {
  if (path.size() >= PATH_MAX) return std::nullopt;
  std::string current = normalise(path);
  std::string aside;
  while (true) {
    if (current.empty() || current.find('\0') != std::string::npos) return std::nullopt;
    int err = 0;
    if (auto resolved = real_path(current, &err)) return aside.empty() ? *resolved : join_path(*resolved, aside);
    if (base::out_of_descriptors(err)) return std::nullopt;
    auto slash = current.rfind('/');
    // No last component, or nothing to drop it from.
    if (current == "/" || slash == std::string::npos) return std::nullopt;
    std::string last = current.substr(slash + 1);
    aside = aside.empty() ? last : last + "/" + aside;
    current = slash == 0 ? "/" : current.substr(0, slash);
  }
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '[':
        out += "[[]";
        break;
      case ']':
        out += "[]]";
        break;
      case '?':
        out += "[?]";
        break;
      case '*':
        out += "[*]";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace orvane::confine::scope_detail
