// The path helpers' text rules: the component walk and the commands that
// only compute with path texts.
#include "path/path.hpp"
#include "scope/scope.hpp"

namespace orvane::shell::path_ops {
namespace {

// "a/b" becomes "a", "/a" becomes "/", and "a" becomes "". Both "/" and "" stay unchanged, so ".."
// at the root, or past the start of a relative path, is absorbed.
void pop_component(std::string& result) {
  if (result == "/" || result.empty()) return;
  auto slash = result.rfind('/');
  if (slash == std::string::npos) {
    result.clear();
  } else if (slash == 0) {
    result = "/";
  } else {
    result.erase(slash);
  }
}

bool ends_with(const std::string& text, char c) { return !text.empty() && text.back() == c; }

// The last component, when the path has one that is a name.
std::optional<std::string> last_name(const std::string& path) {
  // Keeping the leading dot makes "." alone a last component, which is then refused like "/" and
  // "..".
  auto comps = components(path, true);
  if (comps.empty()) return std::nullopt;
  const std::string& last = comps.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return last;
}

}  // namespace

// For example, "/a//./b/" gives "/", "a", "b". The loop runs while `i <= text.size()` so the piece
// after the last slash is read, and empty pieces are skipped.
std::vector<std::string> components(const std::string& text, bool keep_leading_dot) {
  std::vector<std::string> out;
  std::size_t i = 0;
  if (!text.empty() && text[0] == '/') {
    out.emplace_back("/");
    i = 1;
  }
  // `first` is true only for relative text and is cleared by the first non-empty piece, so "./a"
  // keeps its "." while "/./a" and "a/./b" do not.
  bool first = out.empty();
  while (i <= text.size()) {
    auto end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(i, end - i);
    if (!part.empty()) {
      if (part != "." || (first && keep_leading_dot)) out.push_back(part);
      first = false;
    }
    i = end + 1;
  }
  return out;
}

std::string rejoined(const std::string& path) {
  std::string out;
  for (const auto& comp : components(path, true)) {
    if (comp == "/") {
      out = "/";
    } else {
      if (!out.empty() && out.back() != '/') out += "/";
      out += comp;
    }
  }
  return out;
}

// "/" restarts the result, ".." pops a component, and a name is added with "/" unless the result
// is empty or already ends in a separator. For example, "a/b/../c" gives "a/c", and "../a" gives
// "a".
std::string walk(const std::string& text, bool backslash_is_separator_end) {
  std::string result;
  for (const auto& comp : components(text, false)) {
    if (comp == "/") {
      result = "/";
    } else if (comp == "..") {
      pop_component(result);
    } else if (result.empty() || ends_with(result, '/') || (backslash_is_separator_end && ends_with(result, '\\'))) {
      result += comp;
    } else {
      result += "/" + comp;
    }
  }
  return result;
}

std::string resolve(const std::string& current_folder, const std::vector<std::string>& paths) {
  std::string joined = current_folder;
  for (const auto& p : paths) joined = join_path(joined, p);
  return walk(joined, false);
}

// When the walk leaves nothing, ".." is returned as ".." and "." or "" as "."; a trailing "/" or
// backslash on the input comes back as "/", so "a/b/" stays "a/b/".
std::string normalize(const std::string& path) {
  std::string r = walk(path, true);
  if (r.empty()) {
    if (path == "..") return "..";
    if (path == "." || path.empty()) return ".";
  }
  if (ends_with(path, '/') || ends_with(path, '\\')) r += "/";
  return r;
}

// Each non-empty part gets a "/" unless it already ends in a separator, so {"a", "b/", "c"}
// becomes "a/b/c/", walks to "a/b/c", and loses any trailing "/" unless it is just "/". An empty
// result becomes ".".
std::string join(const std::vector<std::string>& paths) {
  std::string all;
  for (const auto& p : paths) {
    all += p;
    if (!p.empty() && !ends_with(p, '/') && !ends_with(p, '\\')) all += "/";
  }
  std::string r = walk(all, true);
  if (r.empty()) return ".";
  if (r.size() > 1 && ends_with(r, '/')) r.pop_back();
  return r;
}

std::expected<std::string, std::string> dirname(const std::string& path) {
  auto comps = components(path, true);
  // "/" and "" have no parent. "/a/b/" gives "/a", "/a" gives "/", and "a" gives "".
  if (comps.empty() || comps.back() == "/") return std::unexpected("path does not have a parent");
  // The text itself, cut before its last component: trailing "/" and "."
  // components go first, then the last name, then the "/" before it.
  std::string_view rest = path;
  // Stops at one character, so a lone "/" survives.
  auto trim_end = [&rest] {
    while (rest.size() > 1) {
      if (rest.back() == '/') {
        rest.remove_suffix(1);
      } else if (rest.ends_with("/.")) {
        rest.remove_suffix(1);
      } else {
        break;
      }
    }
  };
  trim_end();
  auto slash = rest.rfind('/');
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash + 1);
  trim_end();
  return std::string(rest);
}

std::expected<std::string, std::string> extname(const std::string& path) {
  auto name = last_name(path);
  if (!name) return std::unexpected("path does not have an extension");
  auto dot = name->rfind('.');
  // "a/b.tar.gz" gives "gz"; ".bashrc" is refused because its only dot comes first, and "a." gives
  // "".
  if (dot == std::string::npos || dot == 0) return std::unexpected("path does not have an extension");
  return name->substr(dot + 1);
}

std::expected<std::string, std::string> basename(const std::string& path, const std::optional<std::string>& ext) {
  auto name = last_name(path);
  if (!name) return std::unexpected("path does not have a basename");
  // The extension is removed only as a suffix: "x.txt" with ".txt" gives "x", and a name equal to
  // the extension becomes "".
  if (ext && name->size() >= ext->size() && name->ends_with(*ext)) name->erase(name->size() - ext->size());
  return *name;
}

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace orvane::shell::path_ops
