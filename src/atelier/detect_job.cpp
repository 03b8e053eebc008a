// The detect job: which catalogued tools are installed, where, and which
// version each one reports.
#include <set>

#include "catalog.hpp"
#include "jobs.hpp"
#include "json.hpp"
#include "text.hpp"

namespace orvane::atelier {
namespace {

constexpr std::size_t kVersionChars = 120;

// The request's `ids` strings; nullopt when there is no filter.
std::optional<std::set<std::string>> read_filter(std::string_view args) {
  // Only an object with an `ids` array makes a filter; an array holding no strings gives an empty
  // set, so detect_job then reports no tools at all.
  auto request = base::parse_json(args);
  if (!request || !request->is_object()) return std::nullopt;
  auto ids = request->find("ids");
  if (ids == request->end() || !ids->is_array()) return std::nullopt;
  std::set<std::string> filter;
  for (const auto& id : *ids)
    if (id.is_string()) filter.insert(id.get<std::string>());
  return filter;
}

// The first non-blank line of the output, trimmed and cut.
json version_of(const ProgramOutput& output) {
  // Standard output is preferred, but when it is blank the version is looked for in standard
  // error.
  std::string_view text = base::is_blank(output.out) ? std::string_view(output.err) : std::string_view(output.out);
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Drops the carriage return of CRLF output before trimming.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto trimmed = base::trim_white_space(line);
    if (!trimmed.empty()) return json(base::take_chars(trimmed, kVersionChars));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  // Null when every line is blank or there is no output.
  return json(nullptr);
}

json probe(const json& candidate, int timeout_seconds) {
  // The catalog's `id` is reported as it is, of whatever JSON type, or null when absent.
  json id = candidate.is_object() && candidate.contains("id") ? candidate.at("id") : json(nullptr);
  json not_found = {{"found", false}, {"id", id}};
  auto name = candidate_bin_name(candidate);
  if (!name) return not_found;
  auto path = find_program(*name);
  if (!path) return not_found;

  std::vector<std::string> version_args;
  auto version = candidate.find("version");
  // With no `version` entry the list is null, so the program runs with no arguments.
  const json* list = version == candidate.end() ? nullptr : &*version;
  std::size_t index = 0;
  while (auto arg = next_string_item(list, index)) version_args.push_back(std::move(*arg));

  // A run that fails, or exceeds `timeout_seconds`, still reports the tool as found, with a null
  // version.
  auto output = run_program(*path, version_args, timeout_seconds);
  return {{"found", true},
          {"id", id},
          {"path", base::lossy_utf8(*path)},
          {"version", output ? version_of(*output) : json(nullptr)}};
}

}  // namespace

std::string detect_job(std::string_view args, int probe_timeout_seconds) {
  auto filter = read_filter(args);
  std::vector<json> entries;
  for (const auto& candidate : load_catalog()) {
    if (!candidate.is_object()) continue;
    auto bin = candidate.find("bin");
    // A catalog entry without a string or object `bin` is left out of the answer, not reported as
    // not found.
    if (bin == candidate.end() || !(bin->is_string() || bin->is_object())) continue;
    if (filter) {
      auto id = candidate.find("id");
      // Under a filter, only entries whose string `id` is in it are probed.
      if (id == candidate.end() || !id->is_string() || !filter->contains(id->get<std::string>())) continue;
    }
    entries.push_back(probe(candidate, probe_timeout_seconds));
  }
  return base::json_text(json{{"tools", base::json_list_to_value(entries)}});
}

}  // namespace orvane::atelier
