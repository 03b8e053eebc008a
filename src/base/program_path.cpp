// The running program's own path, as the system tells it.
#include "program_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace orvane::base {

std::expected<std::string, int> running_program_path() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n < 0) return std::unexpected(errno);
  // A full buffer may hold only the start of the path.
  if (static_cast<std::size_t>(n) == sizeof buffer) return std::unexpected(ENAMETOOLONG);
  if (n == 0) return std::unexpected(ENOENT);
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace orvane::base
