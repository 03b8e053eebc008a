// The folder a conversion's converters write into.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base.hpp"
#include "convert.hpp"

namespace orvane::atelier {

PrivateFolder::~PrivateFolder() {
  if (fd_.get() < 0) return;
  // Its content through the folder's own descriptor, then the folder.
  base::UniqueFd listing(openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() >= 0) base::remove_contents(listing.get());
  unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
}

std::expected<void, std::string> PrivateFolder::create(int parent, const std::string& parent_text) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) continue;
    std::string name = ".orvane-convert-";
    for (unsigned char r : random) name += kLetters[r % 36];
    if (mkdirat(parent, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(base::system_error_text(errno));
    }
    fd_.reset(openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd_.get() < 0) {
      const int err = errno;
      unlinkat(parent, name.c_str(), AT_REMOVEDIR);
      return std::unexpected(base::system_error_text(err));
    }
    parent_ = parent;
    name_ = name;
    path_ = (std::filesystem::path(parent_text) / name).string();
    return {};
  }
  return std::unexpected(base::system_error_text(EEXIST));
}

}  // namespace orvane::atelier
