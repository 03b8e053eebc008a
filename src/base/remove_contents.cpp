/*
 * Empties a folder given by descriptor, leaving the folder itself, and lists a folder's entry
 * names. remove_contents walks the tree depth first without recursion: a stack holds one open
 * listing per level, files are unlinked as they are read, and a folder is removed from its parent
 * once its own listing runs dry. It returns the first errno met, or 0.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "folder_entries.hpp"

namespace orvane::base {

int remove_contents(int root_fd) {
  struct Level {
    DIR* dir;
    std::string name;  // the folder's name inside its parent
  };
  std::vector<Level> stack;
  // fdopendir takes over the descriptor it is given and closedir closes it, so a copy is opened
  // and the caller's root_fd stays open.
  int fd = fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errno;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int err = errno;
    close(fd);
    return err;
  }
  stack.push_back({dir, ""});
  int err = 0;
  while (!stack.empty() && err == 0) {
    DIR* top = stack.back().dir;
    // readdir returns null both at the end and on an error; only errno tells the two apart.
    errno = 0;
    dirent* entry = readdir(top);
    if (!entry) {
      if (errno != 0) {
        err = errno;
        break;
      }
      // The name is copied before pop_back destroys the Level. The root's name is never used: with
      // the stack then empty it has no parent, so it is kept.
      std::string name = stack.back().name;
      closedir(top);
      stack.pop_back();
      if (!stack.empty() && unlinkat(dirfd(stack.back().dir), name.c_str(), AT_REMOVEDIR) != 0) err = errno;
      continue;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    // Some file systems report no type; fstatat without following links then decides, so a link to
    // a folder is unlinked as a file and never entered.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(top), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) folder = S_ISDIR(st.st_mode);
    }
    if (!folder) {
      if (unlinkat(dirfd(top), name.c_str(), 0) != 0) err = errno;
      continue;
    }
    // O_NOFOLLOW makes the open fail if the entry has become a symbolic link since it was read, so
    // the walk never leaves the tree.
    int sub = openat(dirfd(top), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      err = errno;
      break;
    }
    DIR* sub_dir = fdopendir(sub);
    if (!sub_dir) {
      err = errno;
      close(sub);
      break;
    }
    stack.push_back({sub_dir, name});
  }
  for (auto& level : stack) closedir(level.dir);
  return err;
}

void for_each_entry_name(int folder_fd, const std::function<void(const char* name)>& visit) {
  // Reopening "." gives the listing its own descriptor and position, leaving folder_fd untouched;
  // any failure simply visits nothing.
  const int listed = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* dir = fdopendir(listed);
  if (!dir) {
    close(listed);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) visit(entry->d_name);
  }
  closedir(dir);
}

}  // namespace orvane::base
