// What ends with the program: the process groups of the converters that
// run and the private folders they write into (end_running_jobs).
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>

namespace orvane::atelier {

// Starts a child through `start` and keeps its process group to be ended
// with the program, until forget_child; ECANCELED once the program ends.
std::expected<pid_t, int> start_held_child(const std::function<std::expected<pid_t, int>()>& start);
void forget_child(pid_t pid);

// A private folder made through `make`, which answers the folder's
// descriptor and its name in `parent`, or an error: kept to be removed
// with the program until forget_folder; ECANCELED once the program ends.
// Both descriptors are copied.
struct HeldFolderName {
  int fd;
  std::string name;
};
std::expected<int, int> make_held_folder(int parent, const std::function<std::expected<HeldFolderName, int>()>& make);
void forget_folder(int folder_fd);

}  // namespace orvane::atelier
