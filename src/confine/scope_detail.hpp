// Inner pieces of the file-system scope: path forms and the pattern sets.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "confine_paths.hpp"

namespace orvane::confine::scope_detail {

using path_form::normalise;

// The canonical path of the nearest existing ancestor followed by the
// components set aside on the way up; nullopt when no ancestor resolves,
// or when a descriptor could not be had for the walk.
std::optional<std::string> canonical_form(std::string_view path);

// "[" → "[[]", "]" → "[]]", "?" → "[?]", "*" → "[*]".
std::string escape(std::string_view text);

// A set of patterns of the three forms, indexed for matching by prefix.
class PatternSet {
 public:
  explicit PatternSet(bool ignore_case) : ignore_case_(ignore_case) {}

  // Inserts a pattern text; fails for a text of none of the forms. The
  // caller holds mutex().
  std::expected<void, std::string> insert_locked(const std::string& pattern);
  // Matches a normalised, valid UTF-8 path. The caller holds mutex().
  bool matches_locked(std::string_view path, bool literal_leading_dot) const;

  std::set<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::mutex& mutex() const { return mutex_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Index = std::unordered_set<std::string, Hash, std::equal_to<>>;

  bool ignore_case_;
  mutable std::mutex mutex_;
  std::set<std::string> texts_;
  Index exact_;  // the literal path
  Index flat_;   // the literal folder ending in "/": one more component
  Index tree_;   // the literal folder ending in "/": any rest
};

}  // namespace orvane::confine::scope_detail
