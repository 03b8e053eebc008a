// The entries of a held folder: listing their names, removing them,
// moving one without replacing another, and telling whether two stat
// results, or a name and a held entry, are one entry.
#pragma once

#include <sys/stat.h>

#include <functional>

namespace orvane::base {

// Deletes everything below the open folder `folder_fd` (opened for
// reading), never following links; the folder itself stays. 0, or the
// errno of the first step that failed.
int remove_contents(int folder_fd);

// Calls `visit` with the name of every entry of the held folder (not "."
// nor ".."); nothing when the folder cannot be listed.
void for_each_entry_name(int folder_fd, const std::function<void(const char* name)>& visit);

// Whether two stat results describe the same entry.
inline bool same_entry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in the held folder `folder_fd` is still, links not
// followed, the entry held open as `fd`; false when either of them cannot
// be looked at.
bool names_held_entry(int folder_fd, const char* name, int fd);

// Moves the entry `from` of the folder `from_dir` to `to` in the folder
// `to_dir` unless an entry named `to` is there (a link, even a dangling
// one, included): a rename that never replaces, or, on file systems
// without one, a link and then the removal of the old name. 0, or the
// errno of the step that failed (EEXIST when `to` is taken).
int move_without_replacing(int from_dir, const char* from, int to_dir, const char* to);

}  // namespace orvane::base
