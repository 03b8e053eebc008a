// The manifest table, its lookups and the helpers the catalogues share.
#include "manifest_build.hpp"

namespace orvane::config {

// manifests_ uses std::less<>, so find takes the string_view directly. The returned pointer stays
// valid as long as this table does.
const PermissionManifest* ManifestTable::manifest(std::string_view name) const {
  auto it = manifests_.find(name);
  return it == manifests_.end() ? nullptr : &it->second;
}

const PermissionBundle* ManifestTable::default_bundle(std::string_view name) const {
  const PermissionManifest* m = manifest(name);
  return m && m->default_bundle ? &*m->default_bundle : nullptr;
}

const PermissionBundle* ManifestTable::bundle(std::string_view name, std::string_view id) const {
  const PermissionManifest* m = manifest(name);
  if (!m) return nullptr;
  // The inner maps use the default comparator, so the id is copied into a std::string for the
  // search. A missing manifest and a missing id both give nullptr.
  auto it = m->bundles.find(std::string(id));
  return it == m->bundles.end() ? nullptr : &it->second;
}

const PermissionDef* ManifestTable::permission(std::string_view name, std::string_view id) const {
  const PermissionManifest* m = manifest(name);
  if (!m) return nullptr;
  auto it = m->permissions.find(std::string(id));
  return it == m->permissions.end() ? nullptr : &it->second;
}

// The result holds 15 names: the app manifest, ten from add_core_manifests and four from
// add_plugin_manifests. Because emplace keeps the first entry under a name, a repeated name would
// be ignored.
ManifestTable build_manifest_table(const std::vector<std::string>& app_commands) {
  std::map<std::string, PermissionManifest, std::less<>> table;
  table.emplace(std::string(kAppManifestName), manifests::app_manifest(app_commands));
  manifests::add_core_manifests(table);
  manifests::add_plugin_manifests(table);
  return ManifestTable(std::move(table));
}

std::string allow_permission(std::string_view command) { return "allow-" + manifests::kebab(command); }

namespace manifests {

std::string kebab(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

PermissionDef allow_def(std::string id, std::vector<std::string> commands) {
  PermissionDef d;
  d.identifier = std::move(id);
  d.commands_allow = std::move(commands);
  return d;
}

PermissionDef deny_def(std::string id, std::vector<std::string> commands) {
  PermissionDef d;
  d.identifier = std::move(id);
  d.commands_deny = std::move(commands);
  return d;
}

void add(PermissionManifest& m, PermissionDef def) {
  // The id is copied before def is moved, so the key never comes from a moved-from identifier. A
  // repeated id replaces the earlier definition.
  std::string id = def.identifier;
  m.permissions.insert_or_assign(std::move(id), std::move(def));
}

void add_bundle(PermissionManifest& m, std::string id, std::vector<std::string> members) {
  // The bundle takes a copy of id as its identifier before id is moved into the key.
  PermissionBundle b{id, "", std::move(members)};
  m.bundles.insert_or_assign(std::move(id), std::move(b));
}

void set_default(PermissionManifest& m, std::vector<std::string> members) {
  // Replaces any earlier default, and its identifier is always "default".
  m.default_bundle = PermissionBundle{"default", "", std::move(members)};
}

void add_rule_permissions(PermissionManifest& m, const std::vector<std::string>& commands) {
  for (const auto& c : commands) {
    // For "read_file" this adds allow-read-file and deny-read-file, and each names only that
    // command.
    add(m, allow_def(allow_permission(c), {c}));
    add(m, deny_def("deny-" + kebab(c), {c}));
  }
}

std::vector<std::string> allow_ids(const std::vector<std::string>& commands) {
  std::vector<std::string> ids;
  for (const auto& c : commands) ids.push_back(allow_permission(c));
  return ids;
}

PermissionManifest app_manifest(const std::vector<std::string>& commands) {
  PermissionManifest m;
  add_rule_permissions(m, commands);
  return m;
}

}  // namespace manifests
}  // namespace orvane::config
