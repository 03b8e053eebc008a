// The program's identity and the fixed names of its own pages and
// schemes.
#pragma once

#include <string_view>

#include "product.hpp"

namespace orvane::config {

inline constexpr std::string_view kProductName = base::kProductName;
inline constexpr std::string_view kExecutableName = "orvane";
inline constexpr std::string_view kVersion = base::kVersion;  // project(VERSION) in CMakeLists.txt
inline constexpr std::string_view kIdentifier = "com.orvane.app";
// The security policy of every HTML page of the start page (133 chars).
inline constexpr std::string_view kSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'none'; object-src 'none'; base-uri 'none'";
// The shell's own page scheme; the start page is kStartPageUrl.
inline constexpr std::string_view kAppScheme = "orvane";
inline constexpr std::string_view kAppOrigin = "orvane://localhost";
inline constexpr std::string_view kStartPageUrl = "orvane://localhost/index.html";
// Shown in place of a site page that cannot be reached, with the page's
// address percent-encoded in the query member "url".
inline constexpr std::string_view kUnreachablePageUrl = "orvane://localhost/unreachable.html";
// Shown when the page's renderer stopped too often to be loaded again by
// itself, with the page to bring back percent-encoded in "url".
inline constexpr std::string_view kStoppedPageUrl = "orvane://localhost/stopped.html";
// The bridge scheme.
inline constexpr std::string_view kBridgeScheme = "ipc";
// The bridge's own retrieval of parked replies: never refused.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__OV_SHELL_MARK__|fetch";
// Placeholders that the server replaces by a fresh nonce in HTML pages.
inline constexpr std::string_view kScriptNoncePlaceholder = "__OV_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__OV_STYLE_NONCE__";

}  // namespace orvane::config
