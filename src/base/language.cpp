// The user's language, as the environment names it.
#include "language.hpp"

#include <cstdlib>
#include <optional>

#include "text.hpp"

namespace orvane::base {
namespace {

// A variable's value when it is set, valid UTF-8 and not empty.
std::optional<std::string_view> usable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

Language user_language() {
  std::optional<std::string_view> candidate;
  if (auto language = usable("LANGUAGE"))
    candidate = language->substr(0, language->find(':'));
  else if (auto all = usable("LC_ALL"))
    candidate = all;
  else if (auto messages = usable("LC_MESSAGES"))
    candidate = messages;
  else if (auto lang = usable("LANG"))
    candidate = lang;
  if (!candidate) return Language::french;
  std::string tag(candidate->substr(0, candidate->find_first_of(".@")));
  for (char& c : tag)
    if (c == '_') c = '-';
  if (tag.starts_with("en")) return Language::english;
  if (tag.starts_with("de")) return Language::german;
  if (tag.starts_with("it")) return Language::italian;
  return Language::french;
}

}  // namespace orvane::base
