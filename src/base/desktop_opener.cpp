#include "desktop_opener.hpp"

#include <cerrno>

#include "child.hpp"
#include "text.hpp"
#include "url.hpp"

namespace orvane::base {
namespace {

// A member's name that asks for a file: "attach" followed by letters,
// "_" or "-" only ("attach", "attachment", "Attachments").
bool names_attachment(std::string_view name) {
  name = trim(name, " \t+");
  if (!name.starts_with("attach")) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || c == '_' || c == '-')) return false;
  return true;
}

}  // namespace

bool mailto_attaches_files(std::string_view target) {
  constexpr std::string_view kScheme = "mailto:";
  if (ascii_lower(target.substr(0, kScheme.size())) != kScheme) return false;
  std::string text(target.substr(kScheme.size()));
  for (;;) {
    std::string decoded = percent_decode(text);
    if (decoded == text) break;
    text = std::move(decoded);
  }
  text = ascii_lower(text);
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find_first_of("&;?#\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string_view member(text.data() + at, end - at);
    if (names_attachment(member.substr(0, member.find('=')))) return true;
    at = end + 1;
  }
  return false;
}

std::expected<void, int> open_on_desktop(const std::string& target) {
  // Some mail programs attach the files such an address names.
  if (mailto_attaches_files(target)) return std::unexpected(EPERM);
  return start_unwaited({"xdg-open", target}, true);
}

}  // namespace orvane::base
