// The compiled-in application context: configuration record, package
// details, permission manifests, the embedded start page with its server,
// the window icon and the page scripts. Everything here is fixed when the
// program is built; nothing is read from a file at run time.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "product.hpp"
#include "semantic_version.hpp"

namespace orvane::config {

using json = nlohmann::json;

// ---------------------------------------------------------------------------
// Identity and fixed names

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

// ---------------------------------------------------------------------------
// Semantic version

struct SemVer : base::SemanticVersion {
  // "MAJOR.MINOR.PATCH[-pre][+build]" as base::parse_version reads it; the
  // error is "invalid semantic version `<text>`".
  static std::expected<SemVer, std::string> parse(std::string_view text);
  std::string str() const { return text(); }
  // Precedence order (build metadata ignored, a pre-release sorts before
  // its release, pre-release identifiers compared as the standard says).
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

// ---------------------------------------------------------------------------
// Configuration record and package details

struct ConfigRecord {
  std::string product_name;          // "Orvane"
  std::string executable_name;       // "orvane"
  std::string version;               // "0.3.3"
  std::string identifier;            // "com.orvane.app": names the data folder
  std::vector<std::string> windows;  // declared windows: none
  std::string security_policy;       // kSecurityPolicy
  bool page_library_global = true;   // the five page scripts are given to pages
  bool desktop_application_id = false;
  bool freeze_prototype = false;
  std::string frontend_folder;            // "../local" (build time only)
  std::vector<std::string> bundle_icons;  // packaging only
  // Exactly "fs" {"requireLiteralLeadingDot": false} and
  // "updater" {"pubkey": "<152 base64 chars>"}.
  std::map<std::string, json> plugins;
};

struct PackageDetails {
  std::string name;  // "Orvane"
  SemVer version;    // 0.3.3
  std::string authors;
  std::string description;
  std::string package_name;  // "orvane"
};

// ---------------------------------------------------------------------------
// Permission manifests

enum class Platform { macos, windows, gnu_linux, android, ios };

// A scope entry handed to a command's plugin, e.g. {"path": "$APPDATA/*"}.
using ScopeValue = json;

struct PermissionDef {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
  std::optional<std::vector<Platform>> platforms;  // absent: every platform
  std::optional<std::uint32_t> version;
};

struct PermissionBundle {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // permission identifiers, in order
};

struct PermissionManifest {
  std::optional<PermissionBundle> default_bundle;
  std::map<std::string, PermissionDef> permissions;
  std::map<std::string, PermissionBundle> bundles;
  std::optional<json> scope_schema;
};

inline constexpr std::string_view kAppManifestName = "__app-acl__";

// Name -> manifest, in ascending byte order of the names; 15 entries.
class ManifestTable {
 public:
  ManifestTable() = default;
  explicit ManifestTable(std::map<std::string, PermissionManifest, std::less<>> manifests)
      : manifests_(std::move(manifests)) {}

  const PermissionManifest* manifest(std::string_view name) const;
  const PermissionBundle* default_bundle(std::string_view manifest) const;
  const PermissionBundle* bundle(std::string_view manifest, std::string_view id) const;
  const PermissionDef* permission(std::string_view manifest, std::string_view id) const;
  const std::map<std::string, PermissionManifest, std::less<>>& all() const { return manifests_; }

 private:
  std::map<std::string, PermissionManifest, std::less<>> manifests_;
};

// The program's table: "__app-acl__" and the fourteen catalogues.
ManifestTable build_manifest_table();

// ---------------------------------------------------------------------------
// The embedded start page

enum class HashKind { script, style };
struct CspHash {
  HashKind kind;
  std::string value;  // "'sha256-…'" with the quotes
  bool operator==(const CspHash&) const = default;
};

class StartPageAssets {
 public:
  struct File {
    std::string key;                   // "/index.html"
    std::vector<std::uint8_t> brotli;  // the stored, compressed bytes
  };

  // The files of pages/ embedded at build time: the start page (index.html
  // with start.js, start.css and symbol.svg), the page shown when the site
  // cannot be reached (unreachable.html with unreachable.js) and the one
  // shown when the page's renderer stopped too often (stopped.html with
  // stopped.js), the last two drawn with the start page's style sheet and
  // symbol, and own_page.js, which every page loads before its own script.
  // The hash of own_page.js goes to every page; each page's entry holds
  // the hash of its own script.
  static StartPageAssets embedded();

  StartPageAssets() = default;
  StartPageAssets(std::vector<File> files, std::vector<CspHash> every_page,
                  std::map<std::string, std::vector<CspHash>, std::less<>> per_page);

  // The window shell's start-up hook for the table; does nothing.
  void asset_setup() const {}
  // The file's bytes, decompressed anew; nullopt when the key is unknown or
  // its stream does not decompress.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;
  // Every key with its stored (compressed) bytes.
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const;
  // The hashes for every page, then the page's own ones.
  std::vector<CspHash> page_hashes(std::string_view page_key) const;

 private:
  std::vector<File> files_;  // sorted by key
  std::vector<CspHash> every_page_;
  std::map<std::string, std::vector<CspHash>, std::less<>> per_page_;
};

// One response of the app scheme's server.
struct AppResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::vector<std::uint8_t> body;
  // The value of a header (exact name); empty when absent.
  std::string header(std::string_view name) const;
};

// Answers one request of the app scheme: `request_url` is the request's
// URL as text ("orvane://localhost/start.js?v=1"); method, headers and body
// of the request play no part. Never fails to answer: a failure is a 500
// with a "text/plain" body. Safe to call from any thread.
AppResponse serve_app_request(const StartPageAssets& assets, std::string_view security_policy,
                              std::string_view request_url);

// ---------------------------------------------------------------------------
// The window icon and the page scripts

struct WindowIcon {
  int width = 32;
  int height = 32;
  std::vector<std::uint8_t> rgba;  // 8-bit RGBA, rows from the top left; 4096 bytes
};

// ---------------------------------------------------------------------------
// The application context

struct AppContext {
  ConfigRecord config;
  PackageDetails package;
  ManifestTable manifests;
  // Capabilities declared at build time: none. (The type of an entry is the
  // permission check's business; the list stays empty in this program.)
  std::vector<std::string> build_time_capabilities;
  StartPageAssets start_page;
  WindowIcon window_icon;
  // Library core, dialog, fs, opener, updater, in this order.
  std::vector<std::string> page_scripts;

  // serve_app_request with this context's table and policy.
  AppResponse serve(std::string_view request_url) const {
    return serve_app_request(start_page, config.security_policy, request_url);
  }
};

// Builds the context once per process (on the context thread), taking the
// start-page table and the update public key that this build of the program
// carries (base64 of a minisign public-key file). The only possible failure is a version text that does
// not parse, which cannot happen with the compiled-in values.
std::expected<AppContext, std::string> build_app_context(StartPageAssets start_page, std::string_view update_key);

// The five page scripts as embedded (same as AppContext::page_scripts).
std::vector<std::string> embedded_page_scripts();

}  // namespace orvane::config
