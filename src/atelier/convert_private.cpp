// The folder a conversion's converters write into. While the conversion
// lives it holds the folder's lock; a folder left by a program that was
// killed holds none, and the next conversion into that folder removes it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base.hpp"
#include "convert.hpp"
#include "folder_entries.hpp"
#include "running_jobs.hpp"

namespace orvane::atelier {
namespace {

constexpr std::string_view kPrefix = ".orvane-convert-";
constexpr std::size_t kTokenLength = 6;
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

bool is_private_name(std::string_view name) {
  if (name.size() != kPrefix.size() + kTokenLength || !name.starts_with(kPrefix)) return false;
  for (char c : name.substr(kPrefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Removes the entry when it is a private folder of this user's that no
// conversion holds: its lock can be taken.
void remove_if_left(int parent, const char* name) {
  struct stat named {};
  if (fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) || named.st_uid != geteuid())
    return;
  const base::UniqueFd folder(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (folder.get() < 0 || fstat(folder.get(), &opened) != 0 || !base::same_entry(opened, named)) return;
  if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return;  // a live conversion's, or no locks to tell by
  remove_folder(parent, name, folder.get());
}

// The private folders in `parent` that conversions of a killed program
// left behind.
void remove_left_folders(int parent) {
  base::for_each_entry_name(parent, [parent](const char* name) {
    if (is_private_name(name)) remove_if_left(parent, name);
  });
}

}  // namespace

PrivateFolder::~PrivateFolder() {
  if (fd_.get() < 0) return;
  forget_folder(fd_.get());
  // Removed before it is unlocked, so that nobody else removes a folder
  // of that name meanwhile.
  remove_folder(parent_, name_, fd_.get());
}

std::expected<void, std::string> PrivateFolder::create(int parent, const std::string& parent_text) {
  remove_left_folders(parent);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kTokenLength];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) continue;
    std::string name(kPrefix);
    for (unsigned char r : random) name += kLetters[r % 36];
    base::UniqueFd lock;
    auto made = make_held_folder(parent, name, [&]() -> std::expected<int, int> {
      if (mkdirat(parent, name.c_str(), 0700) != 0) return std::unexpected(errno);
      // Locked, then still the folder of that name: another conversion
      // may have taken it for one left behind in between.
      lock.reset(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (lock.get() < 0 || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) return std::unexpected(EEXIST);  // being removed as one left behind
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        return std::unexpected(err);
      }
      struct stat named {
      }, held{};
      if (fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || fstat(lock.get(), &held) != 0 ||
          !base::same_entry(named, held))
        return std::unexpected(EEXIST);  // made again with another name
      const int fd = openat(lock.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        const int err = errno;
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        return std::unexpected(err);
      }
      return fd;
    });
    if (!made) {
      if (made.error() == EEXIST) continue;
      return std::unexpected(base::system_error_text(made.error()));
    }
    fd_.reset(*made);
    lock_ = std::move(lock);
    parent_ = parent;
    name_ = name;
    path_ = (std::filesystem::path(parent_text) / name).string();
    return {};
  }
  return std::unexpected(base::system_error_text(EEXIST));
}

}  // namespace orvane::atelier
