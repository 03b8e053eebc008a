// The folders a conversion's converters work in.
#pragma once

#include <expected>
#include <string>

#include "unique_fd.hpp"

namespace orvane::atelier {

// The folder a converter works in: held, and the path at which a
// bubblewrap view shows it (one the rules show).
struct WorkingFolder {
  int fd = -1;
  std::string path;
};

// A folder that only this conversion writes into, made inside the held
// output folder and removed with its content, here or as the program ends.
// It is locked while it lives; one that a killed program left behind is
// removed by the next one made beside it.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();
  // Makes it in `parent` (shown as `parent_text`).
  std::expected<void, std::string> create(int parent, const std::string& parent_text);
  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // The converters' working folder.
  WorkingFolder working() const { return {fd_.get(), path_}; }

 private:
  base::UniqueFd fd_;
  base::UniqueFd lock_;
  int parent_ = -1;
  std::string name_;
  std::string path_;
};

}  // namespace orvane::atelier
