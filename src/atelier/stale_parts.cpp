// Part files left behind by downloads that never ended (the program was
// killed): found by their name with its random token, told from live ones
// by their lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "confine_paths.hpp"
#include "folder_entries.hpp"
#include "part_file.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {
namespace {

// Removes the entry when it is a stale part file of this user: a regular
// file, still the one named so, that no download holds locked.
void remove_if_stale(int dir_fd, const char* name) {
  struct stat named {};
  if (fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) || named.st_uid != geteuid()) {
    return;
  }
  base::UniqueFd file(openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (file.get() < 0 || fstat(file.get(), &opened) != 0 || !base::same_entry(opened, named)) {
    return;
  }
  struct flock whole {};
  whole.l_type = F_RDLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(file.get(), F_OFD_SETLK, &whole) != 0) return;  // in use, or no locks to tell by
  // Held now: a download that has just made it cannot take it any more and
  // makes another. It is removed only while it is still the file opened.
  if (base::names_held_entry(dir_fd, name, file.get())) unlinkat(dir_fd, name, 0);
}

}  // namespace

bool is_part_name(std::string_view name) {
  return confine::is_token_name(name, kPartPrefix, kPartTokenLength, kPartSuffix);
}

void remove_stale_parts(int dir_fd) {
  base::for_each_entry_name(dir_fd, [dir_fd](const char* name) {
    if (is_part_name(name)) remove_if_stale(dir_fd, name);
  });
}

}  // namespace orvane::atelier
