// Permission resolution and the call check.
//
// A capability (AccessGrant) names permission identifiers; registering it
// resolves them against the ManifestTable into allow and deny rules keyed
// by command key ("atelier_detect", "plugin:fs|read_file",
// "plugin:path|join"). The bridge asks `check` for every call, on the main
// thread, before routing:
//
//   auto grant = CapabilityBuilder("site")
//                    .remote_url(origin_text + "/*")
//                    .local(false)
//                    .window("main")
//                    .permission("core:path:default") /* ...17 ids... */
//                    .build();                    // expected<AccessGrant>
//   authority.register_capability(*grant);       // expected<void>
//   CheckResult r = authority.check(command, "main", "main", caller_url);
//   if (!r.allowed) reply failure r.error_text;   // "Command {} not allowed by ACL"
//
// Every error of build() and register_capability() is a fatal start-up
// error for the caller (its text is the message to print).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity.hpp"
#include "manifests.hpp"
#include "url.hpp"

namespace orvane::shell {

// The plugin package prefix that a permission identifier may not begin with.
inline constexpr std::string_view kReservedPermissionPrefix = "orvane-plugin";

// A permission identifier: "allow-atelier-detect", "fs:allow-stat",
// "core:path:default".
class PermissionId {
 public:
  // Fails with "invalid permission identifier '<text>'".
  static std::expected<PermissionId, std::string> parse(std::string_view text);

  const std::string& text() const { return text_; }
  // The manifest prefix ("fs", "core:path"); nullopt for the application's
  // own manifest.
  std::optional<std::string_view> prefix() const;
  std::string_view name() const;

 private:
  std::string text_;
  std::size_t split_ = std::string::npos;  // index of the separating ":"
};

// One capability as the builder fills it.
struct AccessGrant {
  std::string identifier;
  std::string description;
  bool local = true;  // covers the shell's own pages
  std::optional<std::vector<std::string>> remote_urls;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  std::vector<PermissionId> permissions;
  std::optional<std::vector<config::Platform>> platforms;
};

class CapabilityBuilder {
 public:
  explicit CapabilityBuilder(std::string identifier);
  CapabilityBuilder& remote_url(std::string pattern);
  CapabilityBuilder& local(bool covers_local_pages);
  CapabilityBuilder& window(std::string pattern);
  CapabilityBuilder& webview(std::string pattern);
  // Parsed at once; the first invalid one makes build() fail with
  // "invalid permission identifier '<text>'".
  CapabilityBuilder& permission(std::string_view identifier);
  std::expected<AccessGrant, std::string> build() const;

 private:
  AccessGrant grant_;
  std::optional<std::string> error_;
};

// A pattern of the URL Pattern standard, compiled from a constructor
// string such as "https://app.example/*". Supported component syntax:
// literal text, "*" (any text), ":name" (one or more characters not
// crossing a "/" in the path or a "." in the host name) and "\" escapes.
// Missing search and hash become "*", a missing, empty or "/" path
// becomes "*", and a pattern with a host name and no port needs the empty
// port (the scheme's default).
class UrlPattern {
 public:
  static std::expected<UrlPattern, std::string> compile(std::string_view text);
  bool matches(const base::Url& url) const;
  const std::string& text() const { return text_; }

  struct Token {
    enum class Kind { literal, any, segment } kind;
    std::string text;
  };
  enum Component { protocol, username, password, hostname, port, pathname, search, hash, count };

 private:
  std::string text_;
  std::vector<Token> parts_[count];
  char segment_stop_[count] = {};
};

struct CheckResult {
  bool allowed = false;
  std::string error_text;  // "Command {} not allowed by ACL" when refused
};

// "Command <command> not allowed by ACL"
std::string not_allowed_text(std::string_view command);

// The command key of a command of a manifest.
std::string command_key(std::string_view manifest, std::string_view command);

// True when a caller URL belongs to the shell's own pages: the app scheme
// ("orvane", any host) or the bridge scheme "ipc". Unparsable URLs are
// remote.
bool is_local_caller(std::string_view caller_url);

// The live permission state. Thread-safe: registration and checks take
// one lock.
class AccessAuthority {
 public:
  explicit AccessAuthority(config::ManifestTable table);
  ~AccessAuthority();
  AccessAuthority(const AccessAuthority&) = delete;
  AccessAuthority& operator=(const AccessAuthority&) = delete;

  // Resolves the grant into rules and adds them. On failure nothing is
  // added and the error describes it (a missing manifest or permission, a
  // bundle member that names nothing or is invalid, a bundle that includes
  // itself, "invalid URL pattern for remote URL {}: {}").
  std::expected<void, std::string> register_capability(const AccessGrant& grant);

  // The check of one call. `command` is the call's full command text,
  // `caller_url` the URL the transport supplies (the page origin, or the
  // page's URL). A call needs a matching allow rule and no matching deny
  // rule (the router lets the channel fetch command through before it
  // asks).
  CheckResult check(std::string_view command, std::string_view window_label, std::string_view webview_label,
                    std::string_view caller_url) const;

  // Inspection, mainly for tests: the command keys that have rules.
  std::vector<std::string> allowed_keys() const;
  std::vector<std::string> denied_keys() const;

 private:
  struct Rule;     // where the calls of one command may come from
  class Resolver;  // turns one capability into rules
  const config::ManifestTable table_;
  mutable std::mutex lock_;
  std::map<std::string, std::vector<std::shared_ptr<const Rule>>, std::less<>> allow_;
  std::map<std::string, std::vector<std::shared_ptr<const Rule>>, std::less<>> deny_;
};

}  // namespace orvane::shell
