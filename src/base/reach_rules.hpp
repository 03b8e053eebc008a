// Confining a started program to the files it was given: the rules name
// open descriptors (a folder stands for everything below it, a file for
// itself), so what a rule grants is what was held when it was made, not
// whatever a path names later. The kernel applies them through Landlock;
// where the kernel has none, the same rules make a bubblewrap view.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "unique_fd.hpp"

namespace orvane::base {

// Landlock's version on this kernel; 0 when it has none or it is off.
int landlock_abi();

// What a rule lets the confined program do with what it names.
enum class Reach {
  read,         // open files for reading, list folders
  run,          // read, and execute programs
  write,        // read, write, create, rename and remove entries
  make_socket,  // create a named socket (nothing else)
};

class ConfineRules {
 public:
  // A rule for what `fd` is (a descriptor of its own is kept), which a
  // bubblewrap view shows at `path`. A bad descriptor is skipped.
  void allow(int fd, const std::string& path, Reach reach);
  // A rule for the path when it exists (links followed); skipped when it
  // does not.
  void allow_path(const std::string& path, Reach reach);
  // Keeps `path` as the symbolic link it is in a bubblewrap view (the
  // top-level links of a merged /usr); nothing when it is no link. The
  // kernel's rules need none: they follow links to what they name.
  void keep_link(const std::string& path);

  // A Landlock ruleset holding the rules, for the starter to apply in the
  // child. Every file access the kernel knows is handled, so whatever no
  // rule names is refused; TCP connections and binds are refused too
  // (from version 4), and abstract sockets and signals stay inside the
  // confined programs (from version 6). The error is the system's text.
  std::expected<UniqueFd, std::string> landlock_ruleset() const;

  // The bubblewrap arguments (after the program "bwrap") that show the
  // view of the rules, in namespaces of their own and without a network.
  // Each rule's descriptor is appended to `fds`, the child's descriptors
  // from `first_fd` on: bwrap finds it as `first_fd` + its place there.
  std::vector<std::string> bubblewrap_args(int first_fd, std::vector<int>& fds) const;

 private:
  // Keeps `own` (skipped when it is not a descriptor) as the rule for `path`.
  void add(UniqueFd own, const std::string& path, Reach reach);

  struct Rule {
    UniqueFd fd;
    std::string path;
    Reach reach;
    bool folder;
  };
  std::vector<Rule> rules_;
  std::vector<std::pair<std::string, std::string>> links_;  // path, target
};

}  // namespace orvane::base
