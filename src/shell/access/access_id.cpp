// Permission identifiers and the capability builder.
#include "access/access.hpp"

namespace orvane::shell {

namespace {

// ASCII letters and digits only, independent of locale.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// Accepts 1 to 116 characters of letters, digits, "-" and ":", starting with a letter or digit,
// not ending in "-" or ":", with no "-:" or ":-". Identifiers beginning "core:" split at their
// last colon ("core:path:default" gives prefix "core:path", name "default"); others allow one
// colon ("fs:allow-stat" gives "fs" and "allow-stat"), and a second colon is invalid.
std::expected<PermissionId, std::string> PermissionId::parse(std::string_view text) {
  auto invalid = [&] { return std::unexpected("invalid permission identifier '" + std::string(text) + "'"); };
  if (text.empty() || text.size() > 116) return invalid();
  for (char c : text)
    if (!is_alnum(c) && c != '-' && c != ':') return invalid();
  if (!is_alnum(text.front()) || text.back() == '-' || text.back() == ':') return invalid();
  if (text.find("-:") != std::string_view::npos || text.find(":-") != std::string_view::npos) return invalid();
  if (text.starts_with(kReservedPermissionPrefix)) return invalid();
  PermissionId id;
  id.text_ = std::string(text);
  if (text.starts_with("core:")) {
    id.split_ = text.rfind(':');
  } else {
    id.split_ = text.find(':');
    if (id.split_ != std::string_view::npos && text.find(':', id.split_ + 1) != std::string_view::npos)
      return invalid();
  }
  return id;
}

std::optional<std::string_view> PermissionId::prefix() const {
  if (split_ == std::string::npos) return std::nullopt;
  return std::string_view(text_).substr(0, split_);
}

std::string_view PermissionId::name() const {
  if (split_ == std::string::npos) return text_;
  return std::string_view(text_).substr(split_ + 1);
}

CapabilityBuilder::CapabilityBuilder(std::string identifier) { grant_.identifier = std::move(identifier); }

CapabilityBuilder& CapabilityBuilder::remote_url(std::string pattern) {
  if (!grant_.remote_urls) grant_.remote_urls.emplace();
  grant_.remote_urls->push_back(std::move(pattern));
  return *this;
}

CapabilityBuilder& CapabilityBuilder::local(bool covers_local_pages) {
  grant_.local = covers_local_pages;
  return *this;
}

CapabilityBuilder& CapabilityBuilder::window(std::string pattern) {
  grant_.windows.push_back(std::move(pattern));
  return *this;
}

CapabilityBuilder& CapabilityBuilder::webview(std::string pattern) {
  grant_.webviews.push_back(std::move(pattern));
  return *this;
}

// Only the first error is kept; later valid identifiers are still collected, but build fails
// regardless.
CapabilityBuilder& CapabilityBuilder::permission(std::string_view identifier) {
  auto id = PermissionId::parse(identifier);
  if (!id) {
    if (!error_) error_ = id.error();
  } else {
    grant_.permissions.push_back(std::move(*id));
  }
  return *this;
}

std::expected<AccessGrant, std::string> CapabilityBuilder::build() const {
  if (error_) return std::unexpected(*error_);
  return grant_;
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// "core:path" with "join" gives "plugin:path|join", "fs" with "read_file" gives
// "plugin:fs|read_file", and the application's manifest gives the bare command.
std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest == config::kAppManifestName) return std::string(command);
  if (manifest.starts_with("core:")) manifest.remove_prefix(5);
  return "plugin:" + std::string(manifest) + "|" + std::string(command);
}

}  // namespace orvane::shell
