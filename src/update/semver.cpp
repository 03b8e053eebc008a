/*
 * Removes leading lower-case v's and orders versions by base precedence, then by build metadata,
 * where a version with none ranks lower.
 */
#include "semver.hpp"

namespace orvane::update {

std::string_view strip_v_prefix(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

int compare_versions(const Version& a, const Version& b) {
  if (const int c = base::compare_precedence(a, b); c != 0) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return base::compare_identifiers(a.build, b.build);
}

}  // namespace orvane::update
