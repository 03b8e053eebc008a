// What setup derives from the site origin, and the window's policies.
#include "site.hpp"

#include "atelier_commands.hpp"
#include "config.hpp"
#include "json.hpp"

namespace orvane {
namespace {

// The plugins' permissions of the site; every atelier command is granted
// besides.
constexpr const char* kSitePluginPermissions[] = {
    "core:path:default",   "dialog:allow-open",        "fs:allow-exists",         "fs:allow-stat",
    "fs:allow-read-dir",   "fs:allow-read-file",       "fs:allow-read-text-file", "fs:allow-mkdir",
    "fs:allow-write-file", "fs:allow-write-text-file", "fs:allow-remove"};

}  // namespace

std::expected<SiteFacts, SiteError> derive_site(std::string_view origin) {
  auto url = base::Url::parse(origin);
  if (!url) return std::unexpected(SiteError{true, "OV_SHELL_ORIGIN must be an absolute URL: " + url.error()});
  auto start = url->join("/chat");
  if (!start) return std::unexpected(SiteError{false, start.error()});
  SiteFacts facts{*url, start->str(), url->str(), {}, {}, {}};
  while (!facts.origin_text.empty() && facts.origin_text.back() == '/') facts.origin_text.pop_back();

  // Published to pages as a frozen global, so page scripts can read these facts but not change
  // them.
  base::json info = {{"atelier", true},
                     {"download", true},
                     {"origin", facts.origin_text},
                     {"platform", "desktop"},
                     {"relay", true},
                     {"start", facts.start_url},
                     {"version", std::string(config::kVersion)}};
  facts.shell_info_json = base::json_text(info);
  facts.shell_info_script = "window.__ovShell = Object.freeze(" + facts.shell_info_json + ");";

  // The double-brace placeholders stay in the text as written. A failed parse leaves
  // update_endpoint empty, and setup_shell then starts no update thread.
  auto endpoint = base::Url::parse(facts.origin_text + "/app/" + std::string(kUpdateAppToken) +
                                   "/update/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}");
  if (endpoint) facts.update_endpoint = endpoint->str();
  return facts;
}

std::expected<shell::AccessGrant, std::string> site_capability(const SiteFacts& site) {
  shell::CapabilityBuilder builder("site");
  builder.remote_url(site.origin_text + "/*").local(false).window(std::string(kWindowLabel));
  for (const char* id : kSitePluginPermissions) builder.permission(id);
  // One allow permission per atelier command, added after the fixed plugin list.
  for (const std::string& command : atelier_commands()) builder.permission(config::allow_permission(command));
  return builder.build();
}

std::string user_agent() {
  return std::string(kUserAgentBase) + " " + std::string(config::kProductName) + "/" + std::string(config::kVersion) +
         " (desktop)";
}

bool same_origin(const base::Url& a, const base::Url& b) {
  if (a.scheme() != b.scheme()) return false;
  if (a.has_host() != b.has_host()) return false;
  if (a.has_host() && a.host() != b.host()) return false;
  return a.port_or_default() == b.port_or_default();
}

bool allow_navigation(const std::string& url, const base::Url& site) {
  auto parsed = base::Url::parse(url);
  if (!parsed) return false;  // an address that cannot be read never passes
  const std::string& scheme = parsed->scheme();
  // The program's own schemes pass whatever their host or path; every other scheme must match the
  // site's origin.
  if (scheme == config::kAppScheme || scheme == "asset" || scheme == "about") return true;
  return same_origin(*parsed, site);
}

std::optional<std::string> desktop_address(const std::string& url) {
  auto parsed = base::Url::parse(url);
  if (!parsed) return std::nullopt;
  const std::string& scheme = parsed->scheme();
  // Returns the parsed, re-serialised address rather than the raw input.
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return std::nullopt;
  return parsed->str();
}

std::optional<std::string> unreachable_page(const std::string& url, const base::Url& site) {
  auto parsed = base::Url::parse(url);
  if (!parsed || !same_origin(*parsed, site)) return std::nullopt;
  // Percent-encoding keeps the carried address's own "?" and "&" from splitting this page's query.
  return std::string(config::kUnreachablePageUrl) + "?url=" + base::percent_encode(parsed->str());
}

std::string stopped_page(const std::string& shown_url, const base::Url& site) {
  const std::string page(config::kStoppedPageUrl);
  auto carried = [&](const base::Url& url) { return page + "?url=" + base::percent_encode(url.str()); };
  auto shown = base::Url::parse(shown_url);
  if (!shown) return page;
  if (same_origin(*shown, site)) return carried(*shown);
  // A non-site page carries a site page only if it is one of the program's own pages with a query.
  if (shown->scheme() != config::kAppScheme || !shown->query()) return page;
  const std::string& query = *shown->query();
  // Splits the query on "&". The "<=" also visits an empty last member, and "end + 1" then passes
  // the size and ends the loop. For "a=1&url=https%3A%2F%2Fexample.org%2Fx" the second member
  // decodes to a site page and is carried. Members whose url is off the site are skipped, so the
  // first one on the site wins.
  for (std::size_t at = 0; at <= query.size();) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string_view member(query.data() + at, end - at);
    if (member.starts_with("url=")) {
      auto waited = base::Url::parse(base::percent_decode(member.substr(4)));
      if (waited && same_origin(*waited, site)) return carried(*waited);
    }
    at = end + 1;
  }
  return page;
}

shell::webkit::PermissionAnswer allow_site_microphone(const std::string& page_url, shell::webkit::PermissionKind kind,
                                                      const base::Url& site) {
  using shell::webkit::PermissionAnswer;
  // Returns undecided rather than deny, so requests other than the microphone on the site are left
  // to the engine's own handling.
  if (kind != shell::webkit::PermissionKind::microphone) return PermissionAnswer::undecided;
  auto page = base::Url::parse(page_url);
  if (!page) return PermissionAnswer::undecided;
  return same_origin(*page, site) ? PermissionAnswer::allow : PermissionAnswer::undecided;
}

}  // namespace orvane
