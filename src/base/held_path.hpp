// A path a page named, held: resolved once into descriptors and confined
// to the file-system scope. Everything done afterwards goes through the
// descriptors, so a link swapped in meanwhile can make a step fail but
// never lead it elsewhere.
#pragma once

#include <string>
#include <vector>

#include "unique_fd.hpp"

namespace orvane::base {

// How a link that is the path's last component is taken.
enum class LastLink {
  follow,  // the entry is what the link points to (reading, writing, stat)
  keep,    // the entry is the link itself (mkdir, remove, a new output);
           // where it points is confined too
};

struct HeldPath {
  std::string path;                // the path as given: messages name it
  std::string real;                // where the entry is, or would be made, every link resolved
  UniqueFd folder;                 // the deepest existing folder on the way (O_PATH), when held
  std::vector<std::string> names;  // from `folder` down to the entry: missing
                                   // folders, then the entry's name
  UniqueFd object;                 // the entry itself (O_PATH), when it exists
  int error = 0;                   // why there is no object: the system's error

  // The entry's own name inside `folder`, when the folder holding it exists.
  const std::string* leaf() const { return names.size() == 1 && folder.get() >= 0 ? &names.front() : nullptr; }
};

}  // namespace orvane::base
