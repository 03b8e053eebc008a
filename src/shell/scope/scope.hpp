// The file-system scope: the folders and files the user opened, as
// allowed and forbidden path patterns.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

  // True when the path, with links resolved (a path that does not exist
  // yet through its nearest existing folder), matches no forbidden pattern
  // and some allowed pattern. Allowed patterns match case-sensitively,
  // forbidden ones with ASCII letters regardless of case. A path that is
  // not valid UTF-8 is never allowed.
  bool scope_allows(std::string_view path) const;

  // scope_allows, or the error EMFILE or ENFILE when the test could not be
  // made for want of a descriptor.
  std::expected<bool, int> scope_test(std::string_view path) const;

  // The same test for a path that is already absolute, normalised and free
  // of links (the location of an open descriptor): no resolution is made.
  bool allows_resolved(std::string_view real_path) const;

  // A normalised path text that no forbidden pattern and no folder
  // reserved to the program matches. Only the scope makes one, after that
  // test.
  class Unforbidden {
   public:
    const std::string& text() const { return text_; }

   private:
    friend class FileScope;
    explicit Unforbidden(std::string text) : text_(std::move(text)) {}
    std::string text_;
  };

  // The normalised path text as Unforbidden; nullopt when a forbidden
  // pattern, or a folder reserved to the program, matches it (links are
  // not followed).
  std::optional<Unforbidden> unforbidden(std::string path) const;

  // allows_resolved for the location of a path whose text was found
  // unforbidden: when the location is that very text (no link was met),
  // the forbidden and reserved patterns are not matched a second time.
  bool allows_resolved(std::string_view real_path, const Unforbidden& checked) const;

  // Puts a folder of the program's own, and its whole tree, out of bounds
  // whatever the user opens. Reserved folders are not among the forbidden
  // patterns and are never saved.
  void reserve_folder(std::string_view path);

  // Additions fail, adding nothing, for a path that is not valid UTF-8.
  std::expected<void, std::string> scope_add_file(std::string_view path);
  std::expected<void, std::string> scope_add_folder(std::string_view path, bool recursive);
  std::expected<void, std::string> scope_forbid_file(std::string_view path);
  std::expected<void, std::string> scope_forbid_folder(std::string_view path, bool recursive);

  std::set<std::string> allowed_patterns() const;
  std::set<std::string> forbidden_patterns() const;

  // Inserts a pattern text that is already escaped (as allowed_patterns()
  // and forbidden_patterns() give them, for restoring a saved scope). No
  // ScopeChange is raised. Fails with "invalid pattern `<text>`" for a text
  // that is none of the three forms (exact, "<E>/*", "<E>/**").
  std::expected<void, std::string> add_allowed_pattern(std::string pattern);
  std::expected<void, std::string> add_forbidden_pattern(std::string pattern);

  // Registers a listener for every later ScopeChange. Changes are delivered
  // one at a time on the thread that made the addition; a change raised
  // during a delivery is queued and delivered right after it.
  void listen(std::function<void(const ScopeChange&)> listener);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::shell
