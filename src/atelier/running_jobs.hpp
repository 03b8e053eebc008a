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

// Makes a private folder through `make` (which answers the folder's
// descriptor, or an error) and keeps it, as the entry `name` of the folder
// `parent`, to be removed with the program, until forget_folder;
// ECANCELED once the program ends. Both descriptors are copied.
std::expected<int, int> make_held_folder(int parent, const std::string& name,
                                         const std::function<std::expected<int, int>()>& make);
void forget_folder(int folder_fd);

// Removes the folder held as `fd` with its content when the entry `name`
// of `parent` is still that folder.
void remove_folder(int parent, const std::string& name, int fd);

}  // namespace orvane::atelier
