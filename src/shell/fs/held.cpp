// The file commands' side of a held path: the path argument turned into
// a held path (confine_paths.hpp), the opening of what was held, and the
// error texts that name the path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fs/internal.hpp"
#include "path/path.hpp"
#include "scope/scope.hpp"
#include "text.hpp"
#include "unique_fd.hpp"

namespace orvane::shell::fs {

using base::UniqueFd;

std::string at_path_error(const std::string& prefix, const std::string& path, int err) {
  return at_path_text(prefix, path, base::system_error_text(err));
}

std::string at_path_text(const std::string& prefix, const std::string& path, const std::string& text) {
  return prefix + " " + base::lossy_utf8(path) + " with error: " + text;
}

int reopen(int fd, int flags) {
  char link[40];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return ::open(link, flags | O_CLOEXEC | O_NOCTTY);
}

const char* special_kind(unsigned mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return nullptr;
}

std::expected<base::UniqueFd, std::string> open_held(const confine::HeldPath& held, int flags, unsigned mode,
                                                     const std::string& prefix) {
  auto fail = [&](int err) { return std::unexpected(at_path_error(prefix, held.path, err)); };
  UniqueFd appeared;  // an entry created by someone else meanwhile, below the
                      // held folder
  for (int round = 0; round < 2; ++round) {
    int object = held.object.get() >= 0 ? held.object.get() : appeared.get();
    if (object >= 0) {
      struct stat st {};
      if (::fstat(object, &st) != 0) return fail(errno);
      if (const char* kind = special_kind(st.st_mode)) {
        return std::unexpected(at_path_text(prefix, held.path, std::string(kind) + " is not a regular file"));
      }
      if ((flags & O_CREAT) && (flags & O_EXCL)) return fail(EEXIST);
      // Non-blocking: nothing here ever waits for another program.
      UniqueFd fd(reopen(object, (flags & ~(O_CREAT | O_EXCL)) | O_NONBLOCK));
      if (fd.get() < 0) return fail(errno);
      return fd;
    }
    const std::string* name = held.leaf();
    if (!name || held.error != ENOENT) return fail(held.error ? held.error : ENOENT);
    if (!(flags & O_CREAT)) return fail(ENOENT);
    UniqueFd fd(::openat(held.folder.get(), name->c_str(), flags | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         static_cast<mode_t>(mode & 0777)));
    if (fd.get() >= 0) return fd;
    if (errno != EEXIST || (flags & O_EXCL)) return fail(errno);
    // Created meanwhile: take it when it is no link, at the same checked
    // place.
    appeared.reset(::openat(held.folder.get(), name->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (appeared.get() < 0 || ::fstat(appeared.get(), &st) != 0 || S_ISLNK(st.st_mode)) return fail(EEXIST);
  }
  return fail(EEXIST);
}

std::expected<confine::HeldPath, std::string> resolve_command_path(const PathArgument& arg,
                                                                   std::optional<int> base_code, const FileScope* scope,
                                                                   confine::LastLink last) {
  auto path = path_of(arg);
  if (!path) return std::unexpected(path.error());
  if (base_code) {
    auto base = path_ops::base_folder(*base_code);
    if (!base) return std::unexpected(base.error());
    *path = join_path(*base, *path);
  }
  const std::string refused = "forbidden path: " + base::lossy_utf8(*path);
  if (!scope) return std::unexpected(refused);
  auto held = confine::hold_path(*scope, *path, last);
  if (held) return std::move(*held);
  // Without a descriptor to resolve with, the command fails with the
  // system's error as any command does, touching nothing.
  if (held.error().kind == confine::Refusal::Kind::no_descriptor) {
    confine::HeldPath starved;
    starved.path = *path;
    starved.error = held.error().error;
    return starved;
  }
  return std::unexpected(refused);
}

}  // namespace orvane::shell::fs
