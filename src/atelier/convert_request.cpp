// Reading a convert request into its paths, and what they say as text.
#include "convert_request.hpp"

#include <algorithm>
#include <filesystem>

#include "json.hpp"
#include "text.hpp"

namespace orvane::atelier {
namespace {

// A path holding a NUL byte names no file: the system would read only the
// part before it.
bool names_a_file(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

// An output path names a file to make in a folder: it has a folder part
// and a file name, which is not "." or "..".
bool names_an_output(const std::string& path) {
  if (!names_a_file(path)) return false;
  const std::filesystem::path output(path);
  return output.has_parent_path() && output.has_filename() && output.filename() != "." && output.filename() != "..";
}

}  // namespace

// A "sources" array wins over a single "source"; a request naming neither, or naming them with
// other types, is refused. Every path is checked only after the list is built.
std::optional<ConvertRequest> parse_convert_request(std::string_view args) {
  const auto request = base::parse_json(args);
  if (!request || !request->is_object()) return std::nullopt;

  ConvertRequest out;
  if (const auto sources = request->find("sources"); sources != request->end() && sources->is_array()) {
    // Items that are not strings are skipped: ["a", 3] gives one source, while [3] leaves the list
    // empty and is refused below.
    for (const auto& item : *sources) {
      if (item.is_string()) out.sources.push_back(item.get<std::string>());
    }
    // More than kMostSources (60) strings is refused, not cut short.
    if (out.sources.empty() || out.sources.size() > kMostSources) return std::nullopt;
  } else if (const auto source = request->find("source"); source != request->end() && source->is_string()) {
    out.sources.push_back(source->get<std::string>());
  } else {
    return std::nullopt;
  }
  if (!std::ranges::all_of(out.sources, names_a_file)) return std::nullopt;

  const auto output = request->find("output");
  if (output == request->end() || !output->is_string()) return std::nullopt;
  out.output = output->get<std::string>();
  // "out.docx" has no folder part and "/tmp/" has no file name, so both are refused.
  if (!names_an_output(out.output)) return std::nullopt;

  // A "reference" of any other type is ignored rather than refused, as is a non-string "format".
  if (const auto reference = request->find("reference"); reference != request->end() && reference->is_string()) {
    out.reference = reference->get<std::string>();
    if (!names_a_file(*out.reference)) return std::nullopt;
  }
  if (const auto format = request->find("format"); format != request->end() && format->is_string()) {
    out.format = format->get<std::string>();
  }
  return out;
}

std::string lowercase_extension(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  // A name that is not UTF-8 gets no extension, so it never matches a format by extension.
  if (name == ".." || !base::is_valid_utf8(name)) return {};
  const auto dot = name.rfind('.');
  // ".bashrc" has its only dot at 0, so it has no extension; "Report.TAR.GZ" gives "gz".
  if (dot == std::string::npos || dot == 0) return {};
  return base::ascii_lower(name.substr(dot + 1));
}

bool at_or_below(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  // The separator check keeps "/a/bc" out of "/a/b"; a folder ending in '/' such as "/" needs
  // none.
  return path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
}

std::vector<std::string> source_dirs(const std::vector<std::string>& sources) {
  std::vector<std::string> out;
  for (const auto& source : sources) {
    const std::filesystem::path path(source);
    // A bare name like "report.md" still passes and adds an empty folder.
    if (!path.has_relative_path()) continue;  // the root has no parent
    out.push_back(path.parent_path().string());
  }
  return out;
}

void dedup_paths(std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (auto& path : paths) {
    // Only neighbours are compared, so [a, b, a] stays as it is.
    if (out.empty() || out.back() != path) out.push_back(std::move(path));
  }
  paths = std::move(out);
}

std::optional<std::string> join_search_paths(const std::vector<std::string>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The ":" separator has no escape, so a path holding one could not be told apart from two. An
    // empty list joins to "".
    if (paths[i].find(':') != std::string::npos) return std::nullopt;
    if (i > 0) out += ":";
    out += paths[i];
  }
  return out;
}

}  // namespace orvane::atelier
