// Semantic versions as the configuration states them: base's parser with
// the configuration's message, and precedence as the only order.
#include "config.hpp"

namespace orvane::config {

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  auto parsed = base::parse_version(text);
  if (!parsed) return std::unexpected("invalid semantic version `" + std::string(text) + "`");
  return SemVer{std::move(*parsed)};
}

std::strong_ordering SemVer::operator<=>(const SemVer& o) const { return base::compare_precedence(*this, o) <=> 0; }

}  // namespace orvane::config
