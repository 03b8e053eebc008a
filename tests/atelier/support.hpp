// Small fixtures of the atelier's tests: fake programs, waiting for their
// output, and the shared temporary folders and scoped environment.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "atelier.hpp"
#include "fs/fs.hpp"
#include "scope/scope.hpp"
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
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::string text = read_file(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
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

// A test's own rule on where a job may reach: true when the path (where a
// held path leads) is allowed; EMFILE or ENFILE when it cannot be told.
using PathCheck = std::function<std::expected<bool, int>(const std::string& path)>;

// The program's resolver as the jobs get it, over a scope with the whole
// file system open, whose verdict on each path held is `allowed`'s: every
// path is resolved as the program resolves it, and the test says what may
// be reached.
inline orvane::atelier::PathHolder held_by(PathCheck allowed) {
  using orvane::confine::Refusal;
  auto scope = std::make_shared<orvane::confine::FileScope>(false);
  (void)scope->scope_add_folder("/", true);
  return [scope, allowed = std::move(allowed)](
             const std::string& path,
             orvane::confine::LastLink last) -> std::expected<orvane::confine::HeldPath, Refusal> {
    auto held = orvane::confine::hold_path(*scope, path, last);
    if (!held || held->real.empty()) return held;
    const auto verdict = allowed(held->real);
    if (!verdict) return std::unexpected(Refusal{.kind = Refusal::Kind::no_descriptor, .error = verdict.error()});
    if (*verdict) return held;
    // Refused as the resolver refuses: what is not there is missing.
    struct stat st {};
    if (held->object.get() < 0) return std::unexpected(Refusal{.kind = Refusal::Kind::missing, .error = held->error});
    Refusal refused;
    if (::stat(held->real.c_str(), &st) == 0) refused.type = st.st_mode & S_IFMT;
    return std::unexpected(refused);
  };
}

// Every path may be reached.
inline orvane::atelier::PathHolder held_anywhere() {
  return held_by([](const std::string&) { return true; });
}

}  // namespace ov_test
