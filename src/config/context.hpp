// The compiled-in application context: configuration record, package
// details, permission manifests, the embedded start page, the window icon
// and the page scripts, built once per process.
#pragma once

#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "config_version.hpp"
#include "manifests.hpp"
#include "start_page.hpp"

namespace orvane::config {

using json = nlohmann::json;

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
// The window icon and the page scripts

struct WindowIcon {
  int width = 32;
  int height = 32;
  std::vector<std::uint8_t> rgba;  // 8-bit RGBA, rows from the top left; 4096 bytes
};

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
// start-page table, the update public key that this build of the program
// carries (base64 of a minisign public-key file) and the application's own
// commands, which its permission manifest covers. The only possible failure
// is a version text that does not parse, which cannot happen with the
// compiled-in values.
std::expected<AppContext, std::string> build_app_context(StartPageAssets start_page, std::string_view update_key,
                                                         const std::vector<std::string>& app_commands);

// The five page scripts as embedded (same as AppContext::page_scripts).
std::vector<std::string> embedded_page_scripts();

}  // namespace orvane::config
