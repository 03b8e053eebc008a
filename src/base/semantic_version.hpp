// Semantic versions: parse with exact messages, write out, order.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // major.minor.patch[-pre][+build]
  std::string text() const;
  bool operator==(const Version&) const = default;
};

// Parses a version text (no leading "v" handling); the error is the
// parser's message.
std::expected<Version, std::string> parse_version(std::string_view text);

// The text with every leading lower-case "v" removed.
std::string_view strip_v_prefix(std::string_view text);

// Precedence with a tie-break on build metadata: negative, zero or
// positive like a three-way compare.
int compare_versions(const Version& a, const Version& b);

}  // namespace orvane::update
