// The self-updater: one updater per check cycle, with the check, the
// package download and the install step.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "date_time.hpp"
#include "semver.hpp"
#include "url_text.hpp"

namespace orvane::update {

// The updater's settings: the configured public key, defaults otherwise.
struct UpdaterSettings {
  std::string pubkey;                   // base64 of a minisign public-key file
  bool require_signed_version = false;  // demand a "version:" field in the signature
  bool allow_downgrades = false;        // offer any version other than the running one
  bool allow_insecure_endpoints = false;
  std::vector<std::pair<std::string, std::string>> headers;  // extra request headers
};

// What a check offers when the service has a newer release.
struct OfferedUpdate {
  std::string version;          // the manifest's version in semantic-version form
  std::string current_version;  // the running version, same form
  std::string target;
  std::string download_url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  nlohmann::json raw_manifest;
  UpdaterSettings settings;
  std::string app_path;  // the file an installation replaces
};

using Bytes = std::vector<std::uint8_t>;
using ChunkFn = std::function<void(std::size_t, std::optional<std::uint64_t>)>;
using DoneFn = std::function<void()>;

class Updater {
 public:
  Updater(UpdaterSettings settings, Version current, std::optional<std::string> appimage);

  // Only https endpoints are admitted unless the settings waive it.
  std::expected<void, std::string> set_endpoints(std::vector<ParsedUrl> endpoints);

  // Fixes the architecture and the running program's path.
  std::expected<void, std::string> complete();

  // Asks the endpoints in order; nullopt when there is no newer release.
  std::expected<std::optional<OfferedUpdate>, std::string> check() const;

  // The URL the check sends to an endpoint.
  std::string request_url_text(const ParsedUrl& endpoint) const;

 private:
  UpdaterSettings settings_;
  Version current_;
  std::optional<std::string> appimage_;
  std::vector<ParsedUrl> endpoints_;
  std::string arch_;
  std::string exe_path_;
};

// Fetches the package into memory; it is returned only after it has
// passed the signature check.
std::expected<Bytes, std::string> download_update(const OfferedUpdate& update, const ChunkFn& on_chunk,
                                                  const DoneFn& on_done);

// Checks the signature once more and, only when it passes, installs.
std::expected<void, std::string> install_update(const OfferedUpdate& update, const Bytes& package);

// The target and architecture names of this build.
inline constexpr const char* kTarget = "linux";
const char* build_arch();

}  // namespace orvane::update
