// The file-system scope: the folders and files the user opened, as
// allowed and forbidden path patterns.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

struct ScopeChange {
  enum class Kind { allowed, forbidden };
  Kind kind;
  std::string path;  // as handed to the addition, before normalisation
};

class FileScope {
 public:
  // require_literal_leading_dot: when true, wildcards never match a "."
  // that begins a path component.
  explicit FileScope(bool require_literal_leading_dot = true);
  ~FileScope();
  FileScope(const FileScope&) = delete;
  FileScope& operator=(const FileScope&) = delete;

  bool scope_allows(std::string_view path) const;

  std::expected<void, std::string> scope_add_file(std::string_view path);
  std::expected<void, std::string> scope_add_folder(std::string_view path, bool recursive);
  std::expected<void, std::string> scope_forbid_file(std::string_view path);
  std::expected<void, std::string> scope_forbid_folder(std::string_view path, bool recursive);

  std::set<std::string> allowed_patterns() const;
  std::set<std::string> forbidden_patterns() const;

  void listen(std::function<void(const ScopeChange&)> listener);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::shell
