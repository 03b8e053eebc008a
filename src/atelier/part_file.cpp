// The download's file before it has its name: unnamed (O_TMPFILE) where
// the file system has such files, else named and locked.
#include "part_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "confine_paths.hpp"
#include "folder_entries.hpp"
#include "text.hpp"

namespace orvane::atelier {
namespace {

// A name no download has taken: a random token of its own, which a
// user's file that merely looks alike does not have.
std::string temporary_name() {
  return std::string(kPartPrefix) + confine::random_token(kPartTokenLength) + std::string(kPartSuffix);
}

std::unexpected<std::string> system_error() { return std::unexpected(base::system_error_text(errno)); }

// Waits for the whole file's write lock, held by this open file (not this
// process), so that remove_stale_parts leaves the file alone. A file
// system without locks gives none; the file is then never taken for stale.
void lock_whole(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (fcntl(fd, F_OFD_SETLKW, &whole) != 0 && errno == EINTR) {
  }
}

}  // namespace

PartFile::PartFile(int dir_fd, bool unnamed) : dir_fd_(dir_fd), unnamed_(unnamed) {}

PartFile::~PartFile() {
  // Unlinked before it is unlocked, so nobody else removes a file of that
  // name meanwhile.
  if (!name_.empty() && !named_) unlinkat(dir_fd_, name_.c_str(), 0);
}

std::expected<void, std::string> PartFile::create() {
  if (unnamed_) {
    const int fd = openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_.reset(fd);
      return {};
    }
    // Without unnamed files the kernel or the file system answers so.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return system_error();
  }
  remove_stale_parts(dir_fd_);
  return create_named();
}

std::expected<void, std::string> PartFile::create_named() {
  // A new file is unlocked for a moment, in which remove_stale_parts may
  // take it for stale: once it is locked, it must still have its name.
  for (int attempt = 0;; ++attempt) {
    std::string name = temporary_name();
    const int fd = openat(dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return system_error();
    base::UniqueFd file(fd);
    lock_whole(fd);
    struct stat held {};
    if (fstat(fd, &held) != 0) {
      const int err = errno;
      unlinkat(dir_fd_, name.c_str(), 0);
      return std::unexpected(base::system_error_text(err));
    }
    if (held.st_nlink > 0) {
      fd_ = std::move(file);
      name_ = std::move(name);
      return {};
    }
    if (attempt == 2) return std::unexpected(base::system_error_text(ENOENT));
  }
}

std::expected<void, std::string> PartFile::append(std::string_view chunk) {
  while (!chunk.empty()) {
    const ssize_t n = write(fd_.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error();
    }
    chunk.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> PartFile::finish() {
  // Closing tells whether the data was stored (on a network file system
  // above all); a second descriptor keeps the file, and its lock, until it
  // has its name.
  kept_.reset(fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (kept_.get() < 0) return system_error();
  if (close(fd_.release()) != 0 && errno != EINTR) return system_error();
  return {};
}

bool PartFile::name_as(const std::string& name) {
  if (name_.empty()) {
    // A link never replaces. Linking a descriptor itself needs a privilege
    // that its path under /proc does not.
    if (linkat(kept_.get(), "", dir_fd_, name.c_str(), AT_EMPTY_PATH) == 0) return named_ = true;
    if (errno != ENOENT && errno != EPERM) return false;
    const std::string path = "/proc/self/fd/" + std::to_string(kept_.get());
    return named_ = linkat(AT_FDCWD, path.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  return named_ = base::move_without_replacing(dir_fd_, name_.c_str(), dir_fd_, name.c_str()) == 0;
}

}  // namespace orvane::atelier
