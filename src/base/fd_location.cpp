#include <unistd.h>

#include <climits>
#include <cstdio>

#include "unique_fd.hpp"

namespace orvane::base {

std::optional<std::string> location_of(int fd) {
  char link[40];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link, buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf || buf[0] != '/') return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace orvane::base
