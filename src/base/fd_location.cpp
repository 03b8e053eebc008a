/*
 * Reports the path an open descriptor refers to, read from its /proc/self/fd link, and opens paths
 * under openat2 resolve rules, always close-on-exec.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "open_at.hpp"

namespace orvane::base {

std::optional<std::string> location_of(int fd) {
  char link[40];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link, buf, sizeof buf);
  // A full buffer may hold a cut-off path, and a target without a leading slash names no path.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf || buf[0] != '/') return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

int open_resolved(int dir, const char* path, int flags, std::uint64_t resolve) {
#ifdef SYS_openat2
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = resolve;
  int fd = static_cast<int>(::syscall(SYS_openat2, dir, path, &how, sizeof how));
  // Only a kernel without openat2 (ENOSYS) goes on to openat.
  if (fd >= 0 || errno != ENOSYS) return fd;
#endif
  // Plain openat would follow links, so this rule fails instead.
  if (resolve & RESOLVE_NO_SYMLINKS) {
    errno = ENOSYS;
    return -1;
  }
  return ::openat(dir, path, flags | O_CLOEXEC);
}

}  // namespace orvane::base
