// Semantic versions as the configuration compares them.
#pragma once

#include <compare>
#include <expected>
#include <string>
#include <string_view>

#include "semantic_version.hpp"

namespace orvane::config {

struct SemVer : base::SemanticVersion {
  // "MAJOR.MINOR.PATCH[-pre][+build]" as base::parse_version reads it; the
  // error is "invalid semantic version `<text>`".
  static std::expected<SemVer, std::string> parse(std::string_view text);
  std::string str() const { return text(); }
  // Precedence order (build metadata ignored, a pre-release sorts before
  // its release, pre-release identifiers compared as the standard says).
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace orvane::config
