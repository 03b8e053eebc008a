// Holding what a convert request names. The request's paths are canonical
// (every link resolved when it was read); each is opened once, refusing
// any link on the way, so a link swapped in since is refused rather than
// followed, and the scope is asked about where the descriptor really is.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base.hpp"
#include "convert.hpp"
#include "descriptor_limit.hpp"

namespace orvane::atelier {
namespace {

using base::UniqueFd;

constexpr std::string_view kOutside = "outside the folders you opened";

// Opens `path` (absolute, canonical) without following any link; on a
// kernel without openat2, links are followed and the location check that
// every caller makes refuses a path that led elsewhere.
int open_without_links(int dir, const char* path, int flags) {
  const int fd = base::open_resolved(dir, path, O_PATH | flags, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
  if (fd >= 0 || errno != ENOSYS) return fd;
  UniqueFd opened(::openat(dir, path, O_PATH | O_NOFOLLOW | O_CLOEXEC | flags));
  struct stat st {};
  if (opened.get() >= 0 && ::fstat(opened.get(), &st) == 0 && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  return opened.release();
}

std::string opening_refusal(int err) {
  if (base::out_of_descriptors(err)) return job_error(base::system_error_text(err));
  if (err == ELOOP || err == EXDEV) return job_error(kOutside);
  return job_error("no such file");
}

// The path held, where its text says, and allowed by the scope.
std::expected<UniqueFd, std::string> hold_checked(const std::string& path, int flags, const PathCheck& allowed) {
  UniqueFd fd(open_without_links(AT_FDCWD, path.c_str(), flags));
  if (fd.get() < 0) return std::unexpected(opening_refusal(errno));
  if (base::location_of(fd.get()) != path) return std::unexpected(job_error(kOutside));
  if (auto refused = path_refusal(allowed, path)) return std::unexpected(*refused);
  return fd;
}

}  // namespace

std::expected<HeldRequest, std::string> hold_request(const ConvertRequest& request, const PathCheck& allowed) {
  HeldRequest held;
  for (const auto& source : request.sources) {
    auto fd = hold_checked(source, 0, allowed);
    if (!fd) return std::unexpected(fd.error());
    held.sources.push_back(std::move(*fd));
  }

  // Not necessarily a folder: a file there is answered when the output's
  // folders are made, as the system's error.
  UniqueFd existing(open_without_links(AT_FDCWD, request.output_existing.c_str(), 0));
  if (existing.get() < 0) return std::unexpected(opening_refusal(errno));
  if (base::location_of(existing.get()) != request.output_existing) return std::unexpected(job_error(kOutside));
  if (auto refused = path_refusal(allowed, request.output)) return std::unexpected(*refused);
  held.output_existing = std::move(existing);

  if (request.reference) {
    auto fd = hold_checked(*request.reference, 0, allowed);
    if (!fd) return std::unexpected(fd.error());
    held.reference = std::move(*fd);
  }

  // The folders pandoc looks in for images: each one the scope allows is
  // readable to it; one it does not allow is not (only the sources in it
  // are).
  auto folders = source_dirs(request.sources);
  dedup_paths(folders);
  for (const auto& folder : folders) {
    bool seen = false;
    for (const auto& [path, fd] : held.resource_folders) seen = seen || path == folder;
    if (seen) continue;
    UniqueFd fd(open_without_links(AT_FDCWD, folder.c_str(), O_DIRECTORY));
    if (fd.get() < 0) {
      if (base::out_of_descriptors(errno)) return std::unexpected(job_error(base::system_error_text(errno)));
      continue;
    }
    if (base::location_of(fd.get()) != folder) continue;
    if (auto refused = path_refusal(allowed, folder)) {
      if (*refused != job_error(kOutside)) return std::unexpected(*refused);
      continue;
    }
    held.resource_folders.emplace_back(folder, std::move(fd));
  }
  return held;
}

std::expected<UniqueFd, std::string> make_output_folder(int existing, const std::vector<std::string>& missing) {
  struct stat st {};
  if (::fstat(existing, &st) != 0) return std::unexpected(base::system_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(base::system_error_text(missing.empty() ? EEXIST : ENOTDIR));
  UniqueFd current(::fcntl(existing, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return std::unexpected(base::system_error_text(errno));
  for (const auto& name : missing) {
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
      return std::unexpected(base::system_error_text(errno));
    UniqueFd next(open_without_links(current.get(), name.c_str(), O_DIRECTORY));
    if (next.get() < 0) {
      const int err = errno;
      if (err == ELOOP || err == EXDEV) return std::unexpected(std::string(kOutside));
      // Something other than a folder stands in the folder's place.
      return std::unexpected(base::system_error_text(err == ENOTDIR ? EEXIST : err));
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace orvane::atelier
