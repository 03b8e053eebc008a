// Private: helpers that build the permission catalogues from their rules.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"

namespace orvane::config::manifests {

// "read_text_file" -> "read-text-file"
std::string kebab(std::string_view command);

PermissionDef allow_def(std::string id, std::vector<std::string> commands);
PermissionDef deny_def(std::string id, std::vector<std::string> commands);
void add(PermissionManifest& m, PermissionDef def);
void add_bundle(PermissionManifest& m, std::string id, std::vector<std::string> members);
void set_default(PermissionManifest& m, std::vector<std::string> members);

// allow-<c> and deny-<c> for every command.
void add_rule_permissions(PermissionManifest& m, const std::vector<std::string>& commands);
// "allow-<c>" for each command, in the order given.
std::vector<std::string> allow_ids(const std::vector<std::string>& commands);

PermissionManifest app_manifest(const std::vector<std::string>& commands);
PermissionManifest fs_manifest();
void add_core_manifests(std::map<std::string, PermissionManifest, std::less<>>& table);
void add_plugin_manifests(std::map<std::string, PermissionManifest, std::less<>>& table);

}  // namespace orvane::config::manifests
