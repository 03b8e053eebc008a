// The compiled-in tool catalogue "atelier-tools.json": kits → roles →
// candidates. Parsed afresh on every use; nothing is cached.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace orvane::atelier {

using base::json;

// The catalogue's text as compiled in.
std::string_view catalog_text();

// Every candidate of the catalogue, in order (kits, roles, candidates),
// whatever its type. Throws when the compiled-in text is not JSON, which
// the job frame answers "job failed".
std::vector<json> load_catalog();

// The walk that load_catalog uses over a parsed catalogue.
std::vector<json> flatten_candidates(const json& catalog);

// The first candidate whose `id` is a string equal to `id`.
std::optional<json> find_candidate(std::string_view id);

// The program name of a candidate on this system: `bin` when it is a
// string, else `bin`.`linux` when that is a string.
std::optional<std::string> candidate_bin_name(const json& candidate);

// Walks the string elements of an optional JSON array, skipping the
// others: call with the same index until it answers nothing.
std::optional<std::string> next_string_item(const json* array, std::size_t& index);

}  // namespace orvane::atelier
