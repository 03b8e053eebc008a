// Finding an installed program by the name the catalogue gives for it.
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "confine_paths.hpp"
#include "jobs.hpp"

namespace orvane::atelier {
namespace {

// A regular file once symbolic links are followed; anything unreadable
// counts as absent.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Ordinary path joining: one "/" between the two unless the folder ends
// in one; an empty folder yields the name alone (taken from the working
// folder).
std::string join(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

std::vector<std::string> search_folders() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      auto colon = rest.find(':');
      folders.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* fixed : {"/usr/local/bin", "/usr/bin", "/bin", "/snap/bin"}) folders.emplace_back(fixed);
  // The variable itself: with HOME unset the search takes no home folder
  // from the user database.
  if (const auto home = confine::home_variable()) {
    folders.push_back(join(*home, ".local/bin"));
    folders.push_back(join(*home, "bin"));
  }
  return folders;
}

}  // namespace

std::optional<std::string> find_program(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.front() == '/') {
    std::string path(name);
    if (is_regular_file(path)) return path;
    return std::nullopt;
  }
  for (const auto& folder : search_folders()) {
    std::string candidate = join(folder, name);
    if (is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace orvane::atelier
