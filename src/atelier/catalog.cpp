/*
 * Parses the compiled-in catalogue, walks its kits, roles and candidates into one flat list, and
 * maps a tool id to a program on this system. load_catalog parses afresh on each call, and
 * find_candidate scans its result for the first matching id. candidate_program chains
 * find_candidate, candidate_bin_name and find_program, and answers nothing if any step fails. A
 * level that is not an object, or a missing or non-array list, is skipped, so a malformed kit or
 * role gives fewer candidates rather than an error.
 */
#include "catalog.hpp"

#include <stdexcept>

#include "jobs.hpp"
#include "json.hpp"

namespace orvane::atelier {

std::vector<json> flatten_candidates(const json& catalog) {
  std::vector<json> out;
  if (!catalog.is_object()) return out;
  auto kits = catalog.find("kits");
  if (kits == catalog.end() || !kits->is_array()) return out;
  for (const auto& kit : *kits) {
    if (!kit.is_object()) continue;
    auto roles = kit.find("roles");
    if (roles == kit.end() || !roles->is_array()) continue;
    for (const auto& role : *roles) {
      if (!role.is_object()) continue;
      auto candidates = role.find("candidates");
      if (candidates == role.end() || !candidates->is_array()) continue;
      for (const auto& c : *candidates) out.push_back(c);
    }
  }
  return out;
}

std::vector<json> load_catalog() {
  auto parsed = base::parse_json(catalog_text());
  if (!parsed) throw std::runtime_error("atelier-tools.json is valid JSON");
  return flatten_candidates(*parsed);
}

std::optional<json> find_candidate(std::string_view id) {
  for (auto& c : load_catalog()) {
    if (!c.is_object()) continue;
    auto it = c.find("id");
    // The list is a temporary, so the match is moved out; a non-object or a non-string id is
    // passed over.
    if (it != c.end() && it->is_string() && it->get_ref<const std::string&>() == id) return std::move(c);
  }
  return std::nullopt;
}

std::optional<std::string> candidate_bin_name(const json& candidate) {
  if (!candidate.is_object()) return std::nullopt;
  auto bin = candidate.find("bin");
  if (bin == candidate.end()) return std::nullopt;
  if (bin->is_string()) return bin->get<std::string>();
  // For an object only the "linux" key counts: {"bin":{"linux":"pandoc"}} gives "pandoc".
  if (bin->is_object()) {
    auto linux_name = bin->find("linux");
    if (linux_name != bin->end() && linux_name->is_string()) return linux_name->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> next_string_item(const json* array, std::size_t& index) {
  if (!array || !array->is_array()) return std::nullopt;
  while (index < array->size()) {
    // The index moves past skipped items too: for ["a",1,"b"] from 0, the calls give "a" (index
    // 1), then "b" (index 3), then nothing.
    const json& item = (*array)[index++];
    if (item.is_string()) return item.get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> candidate_program(std::string_view tool_id) {
  auto candidate = find_candidate(tool_id);
  if (!candidate) return std::nullopt;
  auto name = candidate_bin_name(*candidate);
  if (!name) return std::nullopt;
  return find_program(*name);
}

}  // namespace orvane::atelier
