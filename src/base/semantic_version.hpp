// Semantic versions: one parser with exact messages, the written form and
// the standard's precedence; each area keeps its own order on top.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // major.minor.patch[-pre][+build]
  std::string text() const;
  bool operator==(const SemanticVersion&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]": numbers without leading zeros
// that fit 64 bits, identifiers of ASCII letters, digits and "-" (digit-only
// pre-release identifiers without leading zeros). No leading "v", no white
// space. The error is the parser's message ("unexpected character 'x'
// after minor version number", ...).
std::expected<SemanticVersion, std::string> parse_version(std::string_view text);

// Compares two identifier lists in order: digit-only identifiers by value
// (equal values by their count of leading zeros, more ranking higher) and
// before the others, which compare by their bytes; a list that is a prefix
// of the other ranks lower. Negative, zero or positive like a three-way
// compare.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Precedence: major, minor, patch, then a pre-release before its release,
// then the pre-release identifiers; build metadata plays no part.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace orvane::base
