// Path forms of the file-system scope: normalising, canonical forms and
// the resolution a test is made on.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
  auto located = location_of(fd);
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

std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string join(const std::string& folder, const std::string& rest) {
  if (folder.empty() || folder.back() == '/') return folder + rest;
  return folder + "/" + rest;
}

// The common case at the cost of one walk by the kernel: when the
// normalised path, or its nearest existing ancestor, can be opened without
// meeting any symbolic link, it is already canonical. nullopt when a link,
// an error or an old kernel needs the full resolution.
std::optional<std::string> resolve_without_links(const std::string& normalised) {
  int fd = open_resolved(AT_FDCWD, normalised.c_str(), O_PATH, RESOLVE_NO_SYMLINKS);
  if (fd >= 0) {
    ::close(fd);
    return normalised;
  }
  // The walk stops at the first missing name (or at a file used as a
  // folder), and a link before it would have given ELOOP: so the folders
  // that exist hold no link, and the path is already its canonical form
  // with the missing names kept. One walk, as for an existing file.
  if (errno == ENOENT || errno == ENOTDIR) return normalised;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> canonical_form(std::string_view path, int* starved) {
  if (path.size() >= PATH_MAX) return std::nullopt;
  std::string current = normalise(path);
  std::string aside;
  while (true) {
    if (current.empty() || current.find('\0') != std::string::npos) return std::nullopt;
    int err = 0;
    if (auto resolved = real_path(current, &err)) return aside.empty() ? *resolved : join(*resolved, aside);
    if (base::out_of_descriptors(err)) {
      if (starved) *starved = err;
      return std::nullopt;
    }
    auto slash = current.rfind('/');
    // No last component, or nothing to drop it from.
    if (current == "/" || slash == std::string::npos) return std::nullopt;
    std::string last = current.substr(slash + 1);
    aside = aside.empty() ? last : last + "/" + aside;
    current = slash == 0 ? "/" : current.substr(0, slash);
  }
}

std::optional<std::string> resolve_for_test(std::string_view input, int* starved) {
  // Longer than the system takes: no entry has such a name, and walking it
  // would only cost time.
  if (input.empty() || input.size() >= PATH_MAX || input.find('\0') != std::string_view::npos) return std::nullopt;
  std::string path(input);
  if (path.front() != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return std::nullopt;
    path = join(cwd, path);
  }
  std::string normalised = normalise(path);
  if (!has_dot_dot(normalised))
    if (auto quick = resolve_without_links(normalised)) return quick;
  int err = 0;
  std::optional<std::string> resolved = real_path(path, &err);
  // A dangling link is checked where it points: writing through it would
  // create its target. A relative target is taken from the link's folder.
  for (int hops = 0; !resolved && (err == ENOENT || err == ENOTDIR); ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      // Not there yet: canonical through its nearest existing folder.
      resolved = canonical_form(path, starved);
      if (!resolved) return std::nullopt;
      break;
    }
    if (hops >= 40) return std::nullopt;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    path = (!target.empty() && target.front() == '/') ? target : join(parent_of(path), target);
    resolved = real_path(path, &err);
  }
  if (!resolved) {
    if (starved && base::out_of_descriptors(err)) *starved = err;
    return std::nullopt;
  }
  std::string out = normalise(*resolved);
  if (has_dot_dot(out)) return std::nullopt;
  return out;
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
