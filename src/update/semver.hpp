// The updater's semantic versions: base's parser with its exact messages,
// a leading "v" taken off, and the order that breaks ties on build
// metadata.
#pragma once

#include <string_view>

#include "semantic_version.hpp"

namespace orvane::update {

using Version = base::SemanticVersion;
using base::parse_version;

// The text with every leading lower-case "v" removed.
std::string_view strip_v_prefix(std::string_view text);

// Precedence with a tie-break on build metadata (none ranks lower, then
// the identifiers in order): negative, zero or positive like a three-way
// compare.
int compare_versions(const Version& a, const Version& b);

}  // namespace orvane::update
