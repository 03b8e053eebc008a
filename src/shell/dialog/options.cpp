/*
 * Parses the open dialog's options from either a positional array or an object, checking every
 * known member, into OpenOptions. chooser_request then turns those options into what the desktop
 * chooser shows. start_point separately splits a default path into the folder the chooser opens in
 * and an entry to preselect.
 */
#include "dialog/options.hpp"

#include <sys/stat.h>

#include <array>

#include "path/path.hpp"
#include "scope/scope.hpp"
#include "text.hpp"

namespace orvane::shell::dialog {
namespace {

// Order of the positional array form: an array of n elements fills the first n names. A
// seven-element array therefore leaves pickerMode and fileAccessMode absent.
constexpr std::array<const char*, 9> kMembers = {
    "title",      "filters",       "multiple", "directory", "defaultPath", "recursive", "canCreateDirectories",
    "pickerMode", "fileAccessMode"};

// An absent or null member gives nullopt; any other value must be text, or its error is returned.
std::expected<std::optional<std::string>, std::string> optional_text(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  auto t = args::as_text(*it);
  if (!t) return std::unexpected(t.error());
  return *t;
}

// Only an absent key gives false; a null that is present is passed to args::as_bool like any other
// value.
std::expected<bool, std::string> flag(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  return args::as_bool(*it);
}

// Absent or null passes. For "x" with {"copy", "scoped"}, the error reads "unknown variant `x`,
// expected one of `copy`, `scoped`".
std::expected<void, std::string> one_of(const json& obj, const char* key, std::vector<std::string> variants) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return std::unexpected(args::invalid_type(*it, "a string"));
  const std::string v = it->get<std::string>();
  for (const auto& allowed : variants) {
    if (v == allowed) return {};
  }
  std::string expected;
  for (std::size_t i = 0; i < variants.size(); ++i) expected += (i ? ", `" : "`") + variants[i] + "`";
  return std::unexpected("unknown variant `" + v + "`, expected one of " + expected);
}

// An absent member gives no filters. Every entry needs both name and extensions, and the first bad
// entry fails the whole parse.
std::expected<std::vector<Filter>, std::string> filters(const json& obj) {
  std::vector<Filter> out;
  auto it = obj.find("filters");
  if (it == obj.end()) return out;
  if (!it->is_array()) return std::unexpected(args::invalid_type(*it, "a sequence"));
  for (const auto& f : *it) {
    if (!f.is_object()) return std::unexpected(args::invalid_type(f, "a filter with name and extensions"));
    auto name = f.find("name");
    if (name == f.end()) return std::unexpected("missing field `name`");
    auto name_text = args::as_text(*name);
    if (!name_text) return std::unexpected(name_text.error());
    auto ext = f.find("extensions");
    if (ext == f.end()) return std::unexpected("missing field `extensions`");
    auto ext_list = args::as_text_list(*ext);
    if (!ext_list) return std::unexpected(ext_list.error());
    out.push_back({*name_text, *ext_list});
  }
  return out;
}

// Text the chooser can take: valid UTF-8 with no NUL byte.
bool usable(const std::string& text) { return base::is_valid_utf8(text) && text.find('\0') == std::string::npos; }

}  // namespace

std::expected<OpenOptions, std::string> parse_open_options(const json& value) {
  json obj = json::object();
  if (value.is_array()) {
    // The bound keeps indexing within kMembers' nine names.
    if (value.size() < 7 || value.size() > 9) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 7 to 9 elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) obj[kMembers[i]] = value[i];
  } else if (value.is_object()) {
    obj = value;
  } else {
    return std::unexpected(args::invalid_type(value, "a map"));
  }

  OpenOptions o;
  auto title = optional_text(obj, "title");
  if (!title) return std::unexpected(title.error());
  o.title = *title;
  auto f = filters(obj);
  if (!f) return std::unexpected(f.error());
  o.filters = std::move(*f);
  for (auto [key, target] : {std::pair{"multiple", &o.multiple}, std::pair{"directory", &o.directory}}) {
    auto v = flag(obj, key);
    if (!v) return std::unexpected(v.error());
    *target = *v;
  }
  auto default_path = optional_text(obj, "defaultPath");
  if (!default_path) return std::unexpected(default_path.error());
  o.default_path = *default_path;
  auto recursive = flag(obj, "recursive");
  if (!recursive) return std::unexpected(recursive.error());
  o.recursive = *recursive;
  if (auto it = obj.find("canCreateDirectories"); it != obj.end() && !it->is_null()) {
    if (auto v = args::as_bool(*it); !v) return std::unexpected(v.error());
  }
  if (auto v = one_of(obj, "pickerMode", {"document", "media", "image", "video"}); !v)
    return std::unexpected(v.error());
  if (auto v = one_of(obj, "fileAccessMode", {"copy", "scoped"}); !v) return std::unexpected(v.error());
  return o;
}

FileChooserRequest chooser_request(const OpenOptions& o) {
  FileChooserRequest r;
  r.directory = o.directory;
  r.multiple = o.multiple;
  // A missing title falls back on a default that depends on the picker kind.
  r.title = o.title.value_or(o.directory ? "Select Folder" : "Open File");
  // Folder pickers get no filters. A filter whose name holds NUL is dropped, and so is any
  // extension holding NUL; extensions {"odt", "txt"} become "*.odt" and "*.txt".
  if (!o.directory) {
    for (const auto& f : o.filters) {
      if (f.name.find('\0') != std::string::npos) continue;
      FileChooserFilter filter{f.name, {}};
      for (const auto& ext : f.extensions) {
        if (ext.find('\0') == std::string::npos) filter.patterns.push_back("*." + ext);
      }
      r.filters.push_back(std::move(filter));
    }
  }
  return r;
}

// A missing path or a regular file is split into its parent folder and last name. Any other
// existing entry, such as a folder, is used whole as the folder. For an existing "/home/u/a.txt",
// the folder is "/home/u" and the preselect is "/home/u/a.txt".
StartPoint start_point(const std::string& default_path) {
  const std::string path = path_ops::rejoined(default_path);
  std::optional<std::string> folder;
  std::optional<std::string> name;
  struct stat st {};
  bool exists = stat(path.c_str(), &st) == 0;
  if (!exists || S_ISREG(st.st_mode)) {
    auto comps = path_ops::components(path, true);
    // A last component of "/", "." or ".." is no entry name, so the whole path is taken as the
    // folder.
    bool has_name = !comps.empty() && comps.back() != "/" && comps.back() != "." && comps.back() != "..";
    if (has_name) {
      name = comps.back();
      auto parent = path_ops::dirname(path);
      // An empty or missing parent leaves the folder unset, so the preselect is the bare name.
      if (parent && !parent->empty()) folder = *parent;
    } else {
      folder = path;
    }
  } else {
    folder = path;
  }
  StartPoint start;
  // Each part is dropped on its own when it is not usable text.
  if (folder && usable(*folder)) start.folder = folder;
  if (name) {
    std::string full = folder ? join_path(*folder, *name) : *name;
    if (usable(full)) start.preselect = full;
  }
  return start;
}

}  // namespace orvane::shell::dialog
