// Packaging step: gives a built program file its install kind by
// rewriting the suffix of the one packaging marker it holds.
//
//   set_install_kind FILE KIND     KIND: DEB, RPM, APP, MSI or NSS
//
// Fails, changing nothing, when the file holds no marker or more than one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "install_kind.hpp"

namespace {

using orvane::update::kMarkerLength;
using orvane::update::kMarkerPrefix;
using orvane::update::kMarkerSuffixes;

int fail(const std::string& message) {
  std::fprintf(stderr, "set_install_kind: %s\n", message.c_str());
  return 1;
}

bool is_suffix_byte(char c) { return c >= 'A' && c <= 'Z'; }

bool is_kind(std::string_view text) {
  for (const auto& suffix : kMarkerSuffixes)
    if (suffix.first == text) return true;
  return false;
}

// The kinds' suffixes in a row, `between` each two and `before_last`
// before the last.
std::string kind_names(std::string_view between, std::string_view before_last) {
  std::string out;
  for (std::size_t i = 0; i < kMarkerSuffixes.size(); ++i) {
    if (i > 0) out += i + 1 == kMarkerSuffixes.size() ? before_last : between;
    out += kMarkerSuffixes[i].first;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: set_install_kind FILE " + kind_names("|", "|"));
  const std::string path = argv[1];
  const std::string kind = argv[2];
  if (!is_kind(kind)) return fail("unknown kind " + kind + " (" + kind_names(", ", " or ") + ")");

  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(path + ": " + std::strerror(errno));
  std::string data;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return fail(path + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }

  // A marker is the prefix, three capital letters and the string's NUL.
  std::vector<std::size_t> found;
  for (std::size_t at = data.find(kMarkerPrefix); at != std::string::npos; at = data.find(kMarkerPrefix, at + 1)) {
    const std::size_t end = at + kMarkerLength;
    if (end < data.size() && data[end] == '\0' && is_suffix_byte(data[end - 3]) && is_suffix_byte(data[end - 2]) &&
        is_suffix_byte(data[end - 1]))
      found.push_back(at);
  }
  if (found.empty()) {
    ::close(fd);
    return fail(path + ": no packaging marker found");
  }
  if (found.size() > 1) {
    ::close(fd);
    return fail(path + ": " + std::to_string(found.size()) + " packaging markers found, expected one");
  }
  const off_t offset = static_cast<off_t>(found[0] + kMarkerPrefix.size());
  if (::pwrite(fd, kind.data(), 3, offset) != 3 || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(path + ": " + std::strerror(err));
  }
  if (::close(fd) != 0) return fail(path + ": " + std::strerror(errno));
  std::printf("%s: install kind %s\n", path.c_str(), kind.c_str());
  return 0;
}
