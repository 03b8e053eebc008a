// The configuration tests' build carries the configured update key, as the
// program's builds do.
#include "config.hpp"

namespace orvane::config {

std::string_view update_public_key() { return OV_UPDATE_PUBKEY; }

}  // namespace orvane::config
