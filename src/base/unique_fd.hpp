// An owned file descriptor: closed when its owner goes or takes another;
// and where a descriptor is.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace orvane::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The two ends of a pipe.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A new pipe with both ends close-on-exec, or the errno of the failed
// pipe2.
inline std::expected<Pipe, int> open_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// The null device opened with `flags` (O_RDONLY, O_WRONLY), close-on-exec;
// errno when it cannot be opened.
inline std::expected<UniqueFd, int> open_null(int flags) {
  const int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

// Where an open descriptor is: its absolute path with every link resolved,
// read from its link in /proc; nullopt when that cannot be read.
std::optional<std::string> location_of(int fd);

// openat2 with the given resolve flags (RESOLVE_*), the descriptor
// close-on-exec; errno as the call leaves it. Without openat2 (old
// kernels) a resolution that refuses every link is not available
// (ENOSYS); one that only refuses magic links falls back to openat, which
// is sound only for a caller that reads the result's location back from
// the descriptor.
int open_resolved(int dir, const char* path, int flags, std::uint64_t resolve);

// Deletes everything below the open folder `folder_fd` (opened for
// reading), never following links; the folder itself stays. 0, or the
// errno of the first step that failed.
int remove_contents(int folder_fd);

// Calls `visit` with the name of every entry of the held folder (not "."
// nor ".."); nothing when the folder cannot be listed.
void for_each_entry_name(int folder_fd, const std::function<void(const char* name)>& visit);

// Whether two stat results describe the same entry.
inline bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Moves the entry `from` of the folder `from_dir` to `to` in the folder
// `to_dir` unless an entry named `to` is there (a link, even a dangling
// one, included): a rename that never replaces, or, on file systems
// without one, a link and then the removal of the old name. 0, or the
// errno of the step that failed (EEXIST when `to` is taken).
int move_without_replacing(int from_dir, const char* from, int to_dir, const char* to);

}  // namespace orvane::base
