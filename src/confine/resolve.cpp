// Holding a page's path, confined to the file-system scope. The path is
// resolved once, into descriptors, and the scope test is made on where
// those descriptors really are; the callers then work only through them.
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "confine_paths.hpp"
#include "descriptor_limit.hpp"
#include "open_at.hpp"
#include "unique_fd.hpp"

namespace orvane::confine {
namespace {

using base::location_of;
using base::open_resolved;
using base::UniqueFd;
using path_form::has_dot_dot;

constexpr int kMaxLinks = 40;

// An absolute, normalised path split at its last "/": {"/a", "b"};
// {"/", ""} for the root.
std::pair<std::string, std::string> split_last(const std::string& path) {
  if (path == "/") return {"/", ""};
  auto slash = path.rfind('/');
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

struct Folder {
  UniqueFd fd;
  std::string real;
};

// Opens a folder by its absolute path, links followed; its location comes
// from the descriptor (or is the text itself when no link and no ".." was
// met on the way).
std::expected<Folder, int> open_folder(const std::string& path) {
  Folder f;
  if (!has_dot_dot(path)) {
    f.fd.reset(
        open_resolved(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
    if (f.fd.get() >= 0) {
      f.real = path;
      return f;
    }
    if (errno != ELOOP && errno != ENOSYS) return std::unexpected(errno);
  }
  f.fd.reset(open_resolved(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY, RESOLVE_NO_MAGICLINKS));
  if (f.fd.get() < 0) return std::unexpected(errno);
  auto real = location_of(f.fd.get());
  if (!real) return std::unexpected(ENAMETOOLONG);
  f.real = std::move(*real);
  return f;
}

// One resolution of an absolute, normalised path, without any scope test.
struct Resolved {
  UniqueFd folder;
  std::vector<std::string> names;
  UniqueFd object;
  int error = 0;
  std::string real;  // where the entry is (or would be created)
};

// Why no location could be formed: EMFILE or ENFILE when a descriptor
// could not be had (the path was not looked at), 0 otherwise.
std::unexpected<int> no_location(int err = 0) { return std::unexpected(base::out_of_descriptors(err) ? err : 0); }

// Holds the deepest existing folder on the way to the entry and the entry
// itself. A link as the last component is followed by hand when `follow`
// is set (at most 40 links), so a dangling link is confined where it
// points. The error when no location can be formed: see no_location.
std::expected<Resolved, int> resolve_entry(std::string path, bool follow) {
  for (int links = 0;;) {
    Resolved r;
    auto [dir, name] = split_last(path);
    if (name.empty()) {  // the root
      r.object.reset(open_resolved(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0));
      if (r.object.get() < 0) return no_location(errno);
      r.real = "/";
      return r;
    }
    if (name == "..") {  // only met through a link's target: resolved in place
      auto folder = open_folder(path);
      if (!folder) return no_location(folder.error());
      path = folder->real;
      continue;
    }
    // The folder that holds the entry; when it is missing, the deepest
    // existing one above it, the missing names kept in order.
    std::vector<std::string> below = {name};
    std::string current = dir;
    int first_error = 0;
    std::optional<Folder> held;
    while (true) {
      auto folder = open_folder(current);
      if (folder) {
        held = std::move(*folder);
        break;
      }
      if (base::out_of_descriptors(folder.error())) return no_location(folder.error());
      if (!first_error) first_error = folder.error();
      if (current == "/") return no_location();
      auto [up, last] = split_last(current);
      if (last == "..") return no_location();
      below.insert(below.begin(), last);
      current = up;
    }
    r.folder = std::move(held->fd);
    r.real = held->real;
    for (const auto& n : below) r.real = join_path(r.real, n);
    r.names = std::move(below);
    if (r.names.size() > 1) {
      r.error = first_error;
      return r;
    }
    r.object.reset(::openat(r.folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (r.object.get() < 0) {
      r.error = errno;
      return r;
    }
    struct stat st {};
    if (::fstat(r.object.get(), &st) != 0) return no_location();
    if (!S_ISLNK(st.st_mode) || !follow) return r;
    if (++links > kMaxLinks) return no_location();
    // The link that is held is the link that is read.
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(r.object.get(), "", target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return no_location();
    std::string to(target, static_cast<std::size_t>(n));
    std::string from = join_path(held->real, to);
    if (from.size() >= PATH_MAX) return no_location();
    path = path_form::normalise(from);
  }
}

// The refusal of a path the scope does not allow, from its resolution
// with links followed: whether an entry stands where it leads is told
// without holding it, so a caller can answer that it is missing.
Refusal refusal_of(const std::expected<Resolved, int>& seen) {
  // A path no location can be formed for (a loop of links, say) names no
  // entry, as stat(2) finds too.
  if (!seen) return seen.error() != 0 ? Refusal{.error = seen.error()} : Refusal{.kind = Refusal::Kind::missing};
  if (seen->object.get() < 0) return {.kind = Refusal::Kind::missing, .error = seen->error ? seen->error : ENOENT};
  return {};
}

Refusal refusal_for(const std::string& normalised) { return refusal_of(resolve_entry(normalised, true)); }

std::unexpected<Refusal> starved(int err) {
  return std::unexpected(Refusal{.kind = Refusal::Kind::no_descriptor, .error = err});
}

}  // namespace

std::expected<HeldPath, Refusal> hold_path(const FileScope& scope, const std::string& path, LastLink last,
                                           Refusing refusing) {
  // The system would see only the text before a NUL byte: not the path
  // that the tests below would have checked. No entry has the empty name.
  if (path.empty() || path.find('\0') != std::string::npos)
    return std::unexpected(Refusal{.kind = Refusal::Kind::missing});

  HeldPath held;
  held.path = path;
  const auto made_absolute = absolute_path(path);
  if (!made_absolute) return std::unexpected(Refusal{});
  const std::string& absolute = *made_absolute;
  // Longer than the system takes: the command fails as the system would,
  // without walking the path.
  if (absolute.size() >= PATH_MAX) {
    held.error = ENAMETOOLONG;
    return held;
  }
  const std::string normalised = path_form::normalise(absolute);
  // The text as written is tested first; a location found below with the
  // same text is not matched against those patterns again.
  const auto checked = scope.unforbidden(path_form::normalise(path));
  const bool told = refusing == Refusing::told;
  const auto refused = [&] { return std::unexpected(told ? refusal_for(normalised) : Refusal{}); };
  if (!checked) return refused();

  // The common case: no link and no ".." on the way, so the path is where
  // the descriptor is.
  if (last == LastLink::follow && !has_dot_dot(normalised)) {
    UniqueFd fd(open_resolved(AT_FDCWD, normalised.c_str(), O_PATH, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
    if (fd.get() >= 0) {
      // What stands there is held already: it is refused without a
      // second walk.
      if (!scope.allows_resolved(normalised, *checked)) return std::unexpected(Refusal{});
      held.real = normalised;
      held.object = std::move(fd);
      return held;
    }
    // Missing, and no link was met on the way to what is missing: the
    // entry would be made where the text says, so a text the scope does
    // not allow is refused, as missing, without walking the path again.
    if (errno == ENOENT && !scope.allows_resolved(normalised, *checked))
      return std::unexpected(told ? Refusal{.kind = Refusal::Kind::missing, .error = ENOENT} : Refusal{});
  }

  // Without a descriptor to resolve with, the path is not refused for a
  // scope that was never tested: the caller fails with the system's error.
  auto resolved = resolve_entry(normalised, last == LastLink::follow);
  if (!resolved && resolved.error() != 0) return starved(resolved.error());
  if (!resolved || !scope.allows_resolved(resolved->real, *checked)) {
    // Followed already: the refusal is told from this very resolution.
    if (told && last == LastLink::follow) return std::unexpected(refusal_of(resolved));
    if (told) return refused();
    // A path that leads to no location (a loop of links) is missing where
    // its text lies in the scope, and refused elsewhere, as any other.
    if (!resolved && scope.allows_resolved(normalised, *checked))
      return std::unexpected(Refusal{.kind = Refusal::Kind::missing});
    return std::unexpected(Refusal{});
  }
  if (last == LastLink::keep && resolved->object.get() >= 0) {
    struct stat st {};
    if (::fstat(resolved->object.get(), &st) != 0) return refused();
    if (S_ISLNK(st.st_mode)) {
      // A link is acted on itself but confined where it points too.
      auto target = resolve_entry(normalised, true);
      if (!target && target.error() != 0) return starved(target.error());
      if (!target || !scope.allows_resolved(target->real, *checked)) return refused();
    }
  }
  held.real = std::move(resolved->real);
  held.folder = std::move(resolved->folder);
  held.names = std::move(resolved->names);
  held.object = std::move(resolved->object);
  held.error = resolved->error;
  return held;
}

}  // namespace orvane::confine
