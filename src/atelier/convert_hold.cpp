// Holding what a convert request names, through the program's resolver,
// and making the output's folders through what was held.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "atelier.hpp"
#include "confine_paths.hpp"
#include "convert_request.hpp"
#include "descriptor_limit.hpp"
#include "open_at.hpp"
#include "text.hpp"

namespace orvane::atelier {
namespace {

using base::UniqueFd;

// Opens the entry `name` of the folder `dir` without following a link.
int open_without_links(int dir, const char* name, int flags) {
  const int fd = base::open_resolved(dir, name, O_PATH | flags, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
  if (fd >= 0 || errno != ENOSYS) return fd;
  UniqueFd opened(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC | flags));
  struct stat st {};
  if (opened.get() >= 0 && ::fstat(opened.get(), &st) == 0 && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  return opened.release();
}

}  // namespace

std::expected<HeldRequest, std::string> hold_request(ConvertRequest& request, const confine::FileScope& scope) {
  HeldRequest held;
  for (auto& source : request.sources) {
    auto path = hold_existing(scope, source, "no such file");
    if (!path) return std::unexpected(path.error());
    source = std::move(path->real);
    held.sources.push_back(std::move(path->object));
  }

  // The output is held as the entry it names, a link included: an entry
  // there is answered "output exists" once the request has been read.
  auto output = confine::hold_path(scope, request.output, confine::LastLink::keep);
  if (!output) {
    if (output.error().kind == confine::Refusal::Kind::no_descriptor)
      return std::unexpected(base::system_error_text(output.error().error));
    return std::unexpected(std::string(kOutsideFolders));
  }
  if (output->object.get() >= 0) {
    held.output_exists = true;
  } else {
    if (output->folder.get() < 0 || output->names.empty()) return std::unexpected(std::string("no such file"));
    // The first folder to make is taken by a link that leads nowhere.
    struct stat st {};
    if (output->names.size() > 1 &&
        ::fstatat(output->folder.get(), output->names.front().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      return std::unexpected(std::string("no such file"));
    held.output_existing = std::move(output->folder);
    request.output_missing.assign(output->names.begin(), output->names.end() - 1);
  }
  request.output = std::move(output->real);

  if (request.reference) {
    auto path = hold_existing(scope, *request.reference, "no such file");
    if (!path) return std::unexpected(path.error());
    request.reference = std::move(path->real);
    held.reference = std::move(path->object);
  }

  // The folders pandoc looks in for images: each one the scope allows is
  // readable to it; one it does not allow is not (only the sources in it
  // are). A folder that moved since its source was held is left out.
  auto folders = source_dirs(request.sources);
  dedup_paths(folders);
  for (const auto& folder : folders) {
    bool seen = false;
    for (const auto& [path, fd] : held.resource_folders) seen = seen || path == folder;
    if (seen) continue;
    auto path = confine::hold_path(scope, folder);
    if (!path) {
      if (path.error().kind == confine::Refusal::Kind::no_descriptor)
        return std::unexpected(base::system_error_text(path.error().error));
      continue;
    }
    if (path->object.get() < 0 || path->real != folder) continue;
    held.resource_folders.emplace_back(folder, std::move(path->object));
  }
  return held;
}

std::expected<UniqueFd, std::string> make_output_folder(int existing, const std::vector<std::string>& missing) {
  struct stat st {};
  if (::fstat(existing, &st) != 0) return std::unexpected(base::system_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(base::system_error_text(missing.empty() ? EEXIST : ENOTDIR));
  UniqueFd current(::fcntl(existing, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return std::unexpected(base::system_error_text(errno));
  for (std::size_t i = 0; i < missing.size(); ++i) {
    const std::string& name = missing[i];
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
      return std::unexpected(base::system_error_text(errno));
    UniqueFd next(open_without_links(current.get(), name.c_str(), O_DIRECTORY));
    if (next.get() < 0) {
      const int err = errno;
      if (err == ELOOP || err == EXDEV) return std::unexpected(std::string(kOutsideFolders));
      // Something other than a folder stands in the folder's place: the
      // output's own folder "exists", a folder above it is "not a
      // directory".
      if (err == ENOTDIR) return std::unexpected(base::system_error_text(i + 1 < missing.size() ? ENOTDIR : EEXIST));
      return std::unexpected(base::system_error_text(err));
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace orvane::atelier
