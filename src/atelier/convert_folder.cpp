// The folder a conversion's converters write into. While the conversion
// lives it holds the folder's lock; a folder left by a program that was
// killed holds none, and the next conversion into that folder removes it.
#include "convert_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "confine_paths.hpp"
#include "folder_entries.hpp"
#include "running_jobs.hpp"
#include "text.hpp"

namespace orvane::atelier {
namespace {

constexpr std::string_view kPrefix = ".orvane-convert-";
constexpr std::size_t kTokenLength = 6;

bool is_private_name(std::string_view name) { return confine::is_token_name(name, kPrefix, kTokenLength); }

// Removes the entry when it is a private folder of this user's that no
// conversion holds: its lock can be taken.
void remove_if_left(int parent, const char* name) {
  const base::UniqueFd folder(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (folder.get() < 0 || fstat(folder.get(), &opened) != 0 || opened.st_uid != geteuid()) return;
  if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return;  // a live conversion's, or no locks to tell by
  confine::remove_private_folder(parent, name, folder.get());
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
  confine::remove_private_folder(parent_, name_, fd_.get());
}

std::expected<void, std::string> PrivateFolder::create(int parent, const std::string& parent_text) {
  remove_left_folders(parent);
  for (int attempt = 0; attempt < 100; ++attempt) {
    base::UniqueFd lock;
    std::string name;
    bool taken_meanwhile = false;  // by another conversion: draw another name
    auto made = make_held_folder(parent, [&]() -> std::expected<HeldFolderName, int> {
      auto folder = confine::make_private_folder(parent, kPrefix, kTokenLength);
      if (!folder) {
        // Made, then gone before it could be opened: another conversion
        // took it for one left behind. Unless the output's folder itself
        // is gone.
        struct stat above {};
        taken_meanwhile = folder.error() == ENOENT && fstat(parent, &above) == 0 && above.st_nlink > 0;
        return std::unexpected(folder.error());
      }
      name = std::move(folder->name);
      lock = std::move(folder->fd);
      // Locked, then still the folder of that name: another conversion
      // may have taken it for one left behind in between.
      if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK) {  // being removed as one left behind
          taken_meanwhile = true;
          return std::unexpected(err);
        }
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        return std::unexpected(err);
      }
      if (!base::names_held_entry(parent, name.c_str(), lock.get())) {
        taken_meanwhile = true;  // and made again with another name
        return std::unexpected(EEXIST);
      }
      const int fd = openat(lock.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        const int err = errno;
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        return std::unexpected(err);
      }
      return HeldFolderName{fd, name};
    });
    if (!made) {
      if (taken_meanwhile) continue;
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
