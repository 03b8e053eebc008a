// The permission manifests of the bridge: the application's own and the
// catalogues of the window shell and its plugins.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::config {

using json = nlohmann::json;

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

// The program's table: "__app-acl__", which holds allow-<command> and
// deny-<command> for each of the application's own commands, and the
// fourteen catalogues.
ManifestTable build_manifest_table(const std::vector<std::string>& app_commands);

// The identifier of the permission that allows one command of a manifest:
// "allow-" and the command with "-" for "_" ("atelier_detect" ->
// "allow-atelier-detect", "read_file" -> "allow-read-file").
std::string allow_permission(std::string_view command);

}  // namespace orvane::config
