// The pattern sets of the file-system scope. A pattern is an escaped
// literal path, optionally followed by "*" (one more component) or "**"
// (any rest) right after a "/"; it is compiled into one of three indexes,
// so a test costs one look-up per component of the path.
#include "scope_detail.hpp"
#include "text.hpp"

namespace orvane::confine::scope_detail {
namespace {

enum class Form { exact, flat, tree };

struct Compiled {
  std::string literal;
  Form form = Form::exact;
};

std::expected<Compiled, std::string> compile(std::string_view pattern) {
  auto invalid = [&] { return std::unexpected("invalid pattern `" + std::string(pattern) + "`"); };
  Compiled c;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char ch = pattern[i];
    if (ch == '[') {
      // A class of exactly one character: "[[]", "[]]", "[?]", "[*]", "[x]".
      if (i + 2 >= pattern.size() || pattern[i + 2] != ']') return invalid();
      c.literal += pattern[i + 1];
      i += 2;
    } else if (ch == '*') {
      std::string_view stars = pattern.substr(i);
      if (stars != "*" && stars != "**") return invalid();
      if (c.literal.empty() || c.literal.back() != '/') return invalid();
      c.form = stars == "*" ? Form::flat : Form::tree;
      return c;
    } else if (ch == '?') {
      return invalid();
    } else {
      c.literal += ch;
    }
  }
  if (c.literal.empty()) return invalid();
  return c;
}

bool starts_hidden(std::string_view rest) { return !rest.empty() && rest.front() == '.'; }

bool any_component_hidden(std::string_view rest) {
  if (starts_hidden(rest)) return true;
  return rest.find("/.") != std::string_view::npos;
}

}  // namespace

std::expected<void, std::string> PatternSet::insert_locked(const std::string& pattern) {
  auto compiled = compile(pattern);
  if (!compiled) return std::unexpected(compiled.error());
  if (ignore_case_) compiled->literal = base::ascii_lower(compiled->literal);
  switch (compiled->form) {
    case Form::exact:
      exact_.insert(std::move(compiled->literal));
      break;
    case Form::flat:
      flat_.insert(std::move(compiled->literal));
      break;
    case Form::tree:
      tree_.insert(std::move(compiled->literal));
      break;
  }
  texts_.insert(pattern);
  return {};
}

bool PatternSet::matches_locked(std::string_view path, bool literal_leading_dot) const {
  std::string lowered;
  if (ignore_case_) {
    lowered = base::ascii_lower(path);
    path = lowered;
  }
  if (exact_.contains(path)) return true;
  if (!flat_.empty()) {
    auto slash = path.rfind('/');
    if (slash != std::string_view::npos && flat_.contains(path.substr(0, slash + 1)) &&
        !(literal_leading_dot && starts_hidden(path.substr(slash + 1))))
      return true;
  }
  if (!tree_.empty()) {
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      if (tree_.contains(path.substr(0, slash + 1)) &&
          !(literal_leading_dot && any_component_hidden(path.substr(slash + 1))))
        return true;
    }
  }
  return false;
}

}  // namespace orvane::confine::scope_detail
