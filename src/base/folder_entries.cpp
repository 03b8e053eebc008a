// Telling whether a folder's entry is still the one held.
#include "folder_entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace orvane::base {

bool names_held_entry(int folder_fd, const char* name, int fd) {
  struct stat named {
  }, held{};
  return ::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         same_entry(named, held);
}

}  // namespace orvane::base
