// The way the desktop sends a request: GLib's default proxy resolver, the
// one the web engine asks for each of the page's requests. In a GNOME
// session it follows GNOME's proxy settings; elsewhere it reads the
// environment under its own rules (http_proxy before HTTP_PROXY, the
// http proxy for https too unless https_proxy or HTTPS_PROXY is set,
// no_proxy or NO_PROXY, never ALL_PROXY).
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::atelier {

// What the page's connections ask the resolver about for a URL: its
// scheme, host and port ("https://example.org:443"), never its path or
// query. `url` itself when it has no host.
std::string lookup_uri(const std::string& url);

// The ways to reach `url` that the default resolver answers, in its order,
// as curl takes them: "" for "direct://"; an http or https proxy as it is;
// "socks" and "socks5" as "socks5h" and "socks4a" as it is, since GLib has
// the proxy look up the server's name for those; "socks4" as it is (the
// name looked up here). Answers of any other scheme are left out, as the
// page's connections skip them (GLib matches schemes in exact case).
// Errors: the resolver's own text; "the proxy lookup took longer than N s"
// when it has not answered within `limit` (0: no limit); when nothing of
// its answer is left, the words GLib's connections end with then:
// "Proxy protocol “<scheme>” is not supported.".
std::expected<std::vector<std::string>, std::string> desktop_proxies(const std::string& url,
                                                                     std::chrono::seconds limit);

}  // namespace orvane::atelier
