// Reading a convert request into its paths, and the pieces of pandoc's
// command line.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "base.hpp"
#include "convert.hpp"

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;

// A path holding a NUL byte names no file: the system would read only the
// part before it.
bool names_a_file(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

std::optional<std::string> canonical(const std::string& path) {
  if (!names_a_file(path)) return std::nullopt;
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out = real;
  free(real);
  return out;
}

bool entry_exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A path split into its named parts: empty parts and "." dropped, except
// a "." that starts a relative path.
struct Parts {
  bool absolute = false;
  std::vector<std::string> names;

  std::string text() const {
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += "/";
      out += names[i];
    }
    return out;
  }
};

Parts split(const std::string& path) {
  Parts parts;
  parts.absolute = !path.empty() && path[0] == '/';
  std::size_t i = 0;
  bool first = true;
  while (i <= path.size()) {
    const auto slash = path.find('/', i);
    const std::string name = path.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
    if (!name.empty() && (name != "." || (first && !parts.absolute))) parts.names.push_back(name);
    first = false;
    if (slash == std::string::npos) break;
    i = slash + 1;
  }
  return parts;
}

// The output made canonical through its nearest existing folder; the
// folders that do not exist yet keep their names.
struct ResolvedOutput {
  std::string path;
  std::string existing;
  std::vector<std::string> missing;
};

std::optional<ResolvedOutput> resolve_output(const std::string& output) {
  if (!names_a_file(output)) return std::nullopt;
  Parts folder = split(output);
  if (folder.names.empty()) return std::nullopt;
  const std::string file_name = folder.names.back();
  if (file_name == ".." || file_name == ".") return std::nullopt;
  folder.names.pop_back();
  if (!folder.absolute && folder.names.empty()) return std::nullopt;

  std::vector<std::string> missing;
  while (!entry_exists(folder.text())) {
    const std::string name = folder.names.back();
    if (name == ".." || name == ".") return std::nullopt;
    missing.push_back(name);
    folder.names.pop_back();
    if (!folder.absolute && folder.names.empty()) return std::nullopt;
  }
  const auto base = canonical(folder.text());
  if (!base) return std::nullopt;
  ResolvedOutput out{.path = {}, .existing = *base, .missing = {missing.rbegin(), missing.rend()}};
  fs::path path = *base;
  for (const auto& name : out.missing) path /= name;
  path /= file_name;
  out.path = path.string();
  return out;
}

}  // namespace

std::optional<ConvertRequest> parse_convert_request(std::string_view args) {
  const auto request = base::parse_json(args);
  if (!request || !request->is_object()) return std::nullopt;

  ConvertRequest out;
  std::vector<std::string> given;
  if (const auto sources = request->find("sources"); sources != request->end() && sources->is_array()) {
    for (const auto& item : *sources) {
      if (item.is_string()) given.push_back(item.get<std::string>());
    }
    if (given.empty() || given.size() > kMostSources) return std::nullopt;
  } else if (const auto source = request->find("source"); source != request->end() && source->is_string()) {
    given.push_back(source->get<std::string>());
  } else {
    return std::nullopt;
  }
  for (const auto& source : given) {
    auto path = canonical(source);
    if (!path) return std::nullopt;
    out.sources.push_back(std::move(*path));
  }

  const auto output = request->find("output");
  if (output == request->end() || !output->is_string()) return std::nullopt;
  auto resolved = resolve_output(output->get<std::string>());
  if (!resolved) return std::nullopt;
  out.output = std::move(resolved->path);
  out.output_existing = std::move(resolved->existing);
  out.output_missing = std::move(resolved->missing);

  if (const auto reference = request->find("reference"); reference != request->end() && reference->is_string()) {
    out.reference = canonical(reference->get<std::string>());
    if (!out.reference) return std::nullopt;
  }
  if (const auto format = request->find("format"); format != request->end() && format->is_string()) {
    out.format = format->get<std::string>();
  }
  return out;
}

std::string lowercase_extension(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  if (name == ".." || !base::is_valid_utf8(name)) return {};
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return ext;
}

std::vector<std::string> source_dirs(const std::vector<std::string>& sources) {
  std::vector<std::string> out;
  for (const auto& source : sources) {
    const fs::path path(source);
    if (!path.has_relative_path()) continue;  // the root has no parent
    out.push_back(path.parent_path().string());
  }
  return out;
}

void dedup_paths(std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (auto& path : paths) {
    if (out.empty() || out.back() != path) out.push_back(std::move(path));
  }
  paths = std::move(out);
}

std::optional<std::string> join_search_paths(const std::vector<std::string>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].find(':') != std::string::npos) return std::nullopt;
    if (i > 0) out += ":";
    out += paths[i];
  }
  return out;
}

std::vector<std::string> pandoc_args(const ConvertRequest& request, const std::optional<std::string>& resource_path,
                                     const std::string& output, bool standalone) {
  std::vector<std::string> args(request.sources.begin(), request.sources.end());
  args.push_back("-o");
  args.push_back(output);
  if (resource_path) args.push_back("--resource-path=" + *resource_path);
  if (request.reference) args.push_back("--reference-doc=" + *request.reference);
  if (standalone) args.push_back("--standalone");
  return args;
}

}  // namespace orvane::atelier
