// The release manifest that the update service answers with.
#pragma once

#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "date_time.hpp"
#include "install_kind.hpp"
#include "semver.hpp"

namespace orvane::update {

struct PlatformEntry {
  std::string url;  // normalised absolute URL
  std::string signature;
};

struct ReleaseManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;  // wins when present
  std::optional<PlatformEntry> package;                           // used without a platform table
};

// Parses a response body: one JSON value nested at most 127 deep; nullopt
// when the body is not such a text.
std::optional<nlohmann::json> parse_manifest_body(std::string_view body);

// Reads the manifest record out of a parsed body; the error is the
// reader's message.
std::expected<ReleaseManifest, std::string> read_release_manifest(const nlohmann::json& value);

// The platform keys this build looks for, in order.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch, InstallKind kind);

// The package for the first key held by the manifest, or the
// "None of the fallback platforms" failure.
std::expected<PlatformEntry, std::string> choose_package(const ReleaseManifest& manifest,
                                                         const std::vector<std::string>& keys);

}  // namespace orvane::update
