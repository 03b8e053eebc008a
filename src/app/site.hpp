// What setup derives from the site origin, the site's grant, and the main
// window's policies.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell.hpp"
#include "url.hpp"
#include "webkit_shell.hpp"

namespace orvane {

inline constexpr std::string_view kUserAgentBase =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";
inline constexpr std::string_view kWindowLabel = "main";
// Names this application to the maker's update service.
inline constexpr std::string_view kUpdateAppToken = "orvane_desk7Q2m9Xc4Lp8Tz";

// What setup derives from the origin.
struct SiteFacts {
  base::Url origin;
  std::string start_url;        // origin with "/chat" resolved against it
  std::string origin_text;      // origin as written, trailing "/" removed
  std::string shell_info_json;  // the page global __ovShell, compact
  std::string shell_info_script;
  std::string update_endpoint;  // empty when it does not parse
};

// Fails with the fatal text ("OV_SHELL_ORIGIN must be an absolute URL: ...")
// or, when "/chat" cannot be resolved, with the parser's error; `fatal`
// tells which.
struct SiteError {
  bool fatal;
  std::string text;
};
std::expected<SiteFacts, SiteError> derive_site(std::string_view origin);

// The site's grant: the origin text followed by "/*" as its one remote
// URL pattern, no local pages, window "main", the plugins' permissions the
// site needs and every atelier command (allow-<command>).
std::expected<shell::AccessGrant, std::string> site_capability(const SiteFacts& site);

std::string user_agent();

// Scheme, host and port (default ports filled in) are equal.
bool same_origin(const base::Url& a, const base::Url& b);

// The window's policies. A navigation stays in the window only on the
// site and on the program's own pages (the app scheme); nothing of the
// program is served at its host name on any other scheme.
bool allow_navigation(const std::string& url, const base::Url& site);
// The address to hand to the desktop's default handler for an address
// that leaves the window: only http, https, mailto and tel, as the opener
// command's own list; nothing for any other scheme, which starts nothing.
std::optional<std::string> desktop_address(const std::string& url);
// The program's page shown in place of a page of the site whose load
// failed for a network reason, carrying the page's address; nothing for
// an address that is not on the site.
std::optional<std::string> unreachable_page(const std::string& url, const base::Url& site);
// The program's page shown when the page's renderer stopped too often,
// carrying the page of the site to bring back: the page that was shown when
// it is on the site, the page that one of the program's own pages waits
// for (its "url" member), none otherwise.
std::string stopped_page(const std::string& shown_url, const base::Url& site);
// The answer to a page's permission request: allow for the microphone on
// the site's own pages, undecided for every other request.
shell::webkit::PermissionAnswer allow_site_microphone(const std::string& page_url, shell::webkit::PermissionKind kind,
                                                      const base::Url& site);

}  // namespace orvane
