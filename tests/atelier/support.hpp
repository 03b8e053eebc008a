// Small fixtures of the atelier's tests: fake programs, waiting for their
// output, the shared temporary folders and scoped environment, and the
// file-system scope a job holds its paths through.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "atelier.hpp"
#include "eventually.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace ov_test {

namespace fs = std::filesystem;

// A shell script made executable.
inline void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n", 0755);
}

// Waits (bounded) until a file exists and holds a full line.
inline std::optional<std::string> wait_for_line(const fs::path& path,
                                                std::chrono::seconds limit = std::chrono::seconds(10)) {
  std::string text;
  if (!ov_test::eventually([&] { return (text = read_file(path)).ends_with('\n'); }, limit,
                           std::chrono::milliseconds(20)))
    return std::nullopt;
  return text;
}

// True when a program of that name sits in one of the fixed search
// folders of this machine (tests about absent programs skip then).
inline bool in_fixed_folders(const std::string& name) {
  for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin", "/snap/bin"}) {
    std::error_code ec;
    if (fs::is_regular_file(fs::path(folder) / name, ec)) return true;
  }
  return false;
}

// The size of the file that the process writes into `folder` before it is
// named (an unnamed file, or a ".orvane-" part file, among its open
// descriptors; `folder` canonical); nullopt while it has none open there.
inline std::optional<std::uintmax_t> part_file_size(pid_t pid, const fs::path& folder) {
  std::optional<std::uintmax_t> size;
  std::error_code ec;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    if (link_ec || target.parent_path() != folder) continue;
    const std::string name = target.filename().string();
    if (!name.starts_with("#") && !name.starts_with(".orvane-")) continue;
    struct stat file {};
    if (::stat(it->path().c_str(), &file) == 0) size = std::max<std::uintmax_t>(size.value_or(0), file.st_size);
  }
  return size;
}

// A file-system scope as the program's, for a job to hold a test's paths
// through: the folders given are open with their whole trees, and the
// reserved ones are the program's own. It stands wherever a job takes the
// scope.
class TestScope {
 public:
  explicit TestScope(const std::vector<fs::path>& open, const std::vector<fs::path>& reserved = {})
      : scope_(std::make_shared<orvane::confine::FileScope>(false)) {
    for (const auto& folder : open) (void)scope_->scope_add_folder(folder.string(), true);
    for (const auto& folder : reserved) scope_->reserve_folder(folder.string());
  }
  operator const orvane::confine::FileScope&() const { return *scope_; }
  orvane::confine::FileScope& operator*() const { return *scope_; }
  orvane::confine::FileScope* operator->() const { return scope_.get(); }

 private:
  std::shared_ptr<orvane::confine::FileScope> scope_;
};

// A scope with the given folders open.
inline TestScope scope_opening(const std::vector<fs::path>& open, const std::vector<fs::path>& reserved = {}) {
  return TestScope(open, reserved);
}

// A scope with the whole file system open.
inline TestScope whole_file_system() { return TestScope({"/"}); }

}  // namespace ov_test
