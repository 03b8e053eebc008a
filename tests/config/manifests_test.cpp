/*
 * Checks the permission manifest table built from three application commands. table() builds it
 * once and all tests share it. Tests walk the manifests in name order through all() and look up
 * permissions, bundles and default bundles by manifest name and identifier; the checks compare
 * against nullptr, which marks a lookup that finds nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config.hpp"

using namespace orvane::config;

namespace {

// An application's own commands: the table gives each its permissions.
const std::vector<std::string> kAppCommands = {"open_thing", "detect", "start_over"};

// Function-local static: built on first use, at most once even with threads, and kept for the
// whole process, so the pointers returned by lookups stay valid.
const ManifestTable& table() {
  static const ManifestTable t = build_manifest_table(kAppCommands);
  return t;
}

// The expected names are in byte order, so the application's manifest, whose name starts with
// underscores, comes first.
TEST(Manifests, NamesInOrder) {
  std::vector<std::string> names;
  for (const auto& [name, m] : table().all()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                                             "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                                             "dialog", "fs", "opener", "updater"}));
}

// Each command a catalogue names has its pair of permissions,
// allow-<command> and deny-<command> (underscores written as hyphens),
// besides what the tests below look at one by one.
TEST(Manifests, EachCommandHasItsAllowAndDenyPermissions) {
  // For each manifest, gathers every command that any of its permissions allows or denies, then
  // checks that the command has its allow-/deny- pair; for example read_text_file gives
  // allow-read-text-file.
  for (const auto& [name, m] : table().all()) {
    std::set<std::string> commands;
    // The map key must equal the permission's own identifier, and no bundle may reuse it, so a
    // lookup by name has only one meaning.
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.description.has_value());
      EXPECT_FALSE(p.version.has_value());
      EXPECT_FALSE(m.bundles.contains(id)) << "permission and bundle share " << id;
      commands.insert(p.commands_allow.begin(), p.commands_allow.end());
      commands.insert(p.commands_deny.begin(), p.commands_deny.end());
    }
    EXPECT_FALSE(m.scope_schema.has_value()) << name;
    for (const auto& [id, b] : m.bundles) EXPECT_EQ(b.description, "");
    if (m.default_bundle) {
      EXPECT_EQ(m.default_bundle->identifier, "default");
    }
    for (const std::string& command : commands) {
      std::string kebab = command;
      std::replace(kebab.begin(), kebab.end(), '_', '-');
      const PermissionDef* allow = table().permission(name, "allow-" + kebab);
      const PermissionDef* deny = table().permission(name, "deny-" + kebab);
      ASSERT_TRUE(allow && deny) << name << " " << command;
      // The allow permission must include the command but may list others (fs allow-write-file
      // also grants open and write), while the deny permission must deny exactly that one.
      EXPECT_NE(std::find(allow->commands_allow.begin(), allow->commands_allow.end(), command),
                allow->commands_allow.end())
          << name << " " << command;
      EXPECT_EQ(deny->commands_deny, std::vector<std::string>{command}) << name;
    }
  }
}

// For application commands the pair is exact: allow and deny each name only that command, with no
// scope or platform limit. The manifest holds just these two permissions per command and has no
// default bundle.
TEST(Manifests, AppManifest) {
  for (const std::string& command : kAppCommands) {
    std::string kebab = command;
    std::replace(kebab.begin(), kebab.end(), '_', '-');
    // allow_permission gives the identifier for a command; for example start_over becomes
    // allow-start-over.
    EXPECT_EQ(allow_permission(command), "allow-" + kebab);
    const PermissionDef* allow = table().permission("__app-acl__", "allow-" + kebab);
    const PermissionDef* deny = table().permission("__app-acl__", "deny-" + kebab);
    ASSERT_TRUE(allow && deny) << command;
    EXPECT_EQ(allow->commands_allow, std::vector<std::string>{command});
    EXPECT_TRUE(allow->commands_deny.empty());
    EXPECT_EQ(deny->commands_deny, std::vector<std::string>{command});
    EXPECT_TRUE(deny->commands_allow.empty());
    EXPECT_FALSE(allow->scope_allow.has_value() || allow->platforms.has_value());
  }
  EXPECT_EQ(table().manifest("__app-acl__")->permissions.size(), 2 * kAppCommands.size());
  EXPECT_EQ(table().default_bundle("__app-acl__"), nullptr);
}

// Exceptions to the one-command pattern: permissions that grant several commands, named sets such
// as read-all without an allow- prefix, and ones such as scope or allow-default-urls that grant no
// command at all.
TEST(Manifests, PermissionsThatDifferFromTheRule) {
  using V = std::vector<std::string>;
  struct Case {
    const char* manifest;
    const char* id;
    V allows;
    V denies;
  } cases[] = {
      {"fs", "allow-write-file", {"write_file", "open", "write"}, {}},
      {"fs", "allow-read-file", {"read_file"}, {}},
      {"fs", "allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
      {"fs", "allow-read-text-file-lines-next", {"read_text_file_lines_next"}, {}},
      {"fs", "deny-write-file", {}, {"write_file"}},
      {"fs", "read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}, {}},
      {"fs", "read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}, {}},
      {"fs",
       "read-all",
       {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
        "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"},
       {}},
      {"fs", "scope", {}, {}},
      {"dialog", "allow-open", {"open"}, {}},
      {"dialog", "allow-ask", {"message"}, {}},
      {"dialog", "deny-confirm", {}, {"message"}},
      {"opener", "allow-default-urls", {}, {}},
      {"core:app", "allow-orvane-version", {"orvane_version"}, {}},
      {"core:window", "deny-set-title-bar-style", {}, {"set_title_bar_style"}},
      {"core:resources", "allow-close", {"close"}, {}},
  };
  for (const auto& c : cases) {
    // Each looked-up permission must exist; its allow and deny lists are compared as whole
    // vectors, so order counts.
    const PermissionDef* p = table().permission(c.manifest, c.id);
    ASSERT_NE(p, nullptr) << c.manifest << " " << c.id;
    EXPECT_EQ(p->commands_allow, c.allows) << c.id;
    EXPECT_EQ(p->commands_deny, c.denies) << c.id;
  }
  // Identifiers match byte for byte.
  for (const char* id : {"allow_open", "Allow-open", "allow-open ", "allow-opens"})
    EXPECT_EQ(table().permission("dialog", id), nullptr) << id;
}

// Default bundle members are compared as whole vectors, so their order is fixed. The core bundle
// lists other manifests' default bundles in the form manifest:default.
TEST(Manifests, DefaultBundles) {
  using V = std::vector<std::string>;
  EXPECT_EQ(
      table().default_bundle("core")->members,
      (V{"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
         "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(table().default_bundle("core:path")->members,
            (V{"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
               "allow-extname", "allow-basename", "allow-is-absolute"}));
  EXPECT_EQ(table().default_bundle("core:app")->members,
            (V{"allow-version", "allow-name", "allow-orvane-version", "allow-identifier", "allow-bundle-type",
               "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}));
  EXPECT_EQ(table().default_bundle("fs")->members,
            (V{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
  EXPECT_EQ(table().default_bundle("dialog")->members, (V{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(table().default_bundle("opener")->members,
            (V{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  EXPECT_EQ(table().default_bundle("updater")->members,
            (V{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  // Only the two ends of the window list are checked, which pins its first and last entries
  // without repeating the whole list.
  const auto& window = table().default_bundle("core:window")->members;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  // Every default member of a catalogue names one of its permissions.
  for (const auto& [name, m] : table().all()) {
    // core and fs are skipped: core's members name other manifests' bundles, and fs's members
    // include its own bundles, such as deny-default, not only permissions.
    if (name == "core" || name == "fs" || !m.default_bundle) continue;
    for (const auto& member : m.default_bundle->members)
      EXPECT_TRUE(m.permissions.contains(member)) << name << " " << member;
  }
}

TEST(Manifests, FileSystemScopesAndBundles) {
  using V = std::vector<std::string>;
  // Pulls out each scope value's "path" field; an absent scope gives an empty list.
  auto paths = [](const std::optional<std::vector<ScopeValue>>& scope) {
    V out;
    if (scope)
      for (const auto& v : *scope) out.push_back(v.at("path").get<std::string>());
    return out;
  };
  EXPECT_EQ(paths(table().permission("fs", "scope-home")->scope_allow), (V{"$HOME", "$HOME/*"}));
  EXPECT_EQ(paths(table().permission("fs", "scope-applocaldata-index")->scope_allow), (V{"$APPLOCALDATA"}));
  EXPECT_EQ(paths(table().permission("fs", "scope-video-recursive")->scope_allow), (V{"$VIDEO", "$VIDEO/**"}));
  EXPECT_EQ(paths(table().permission("fs", "scope-app-index")->scope_allow),
            (V{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
  EXPECT_EQ(paths(table().permission("fs", "scope-app")->scope_allow).size(), 10u);

  // Platform-limited deny permissions: the Linux one applies only on gnu_linux and denies nine
  // paths under the app's local data.
  const PermissionDef* linux_data = table().permission("fs", "deny-webview-data-linux");
  EXPECT_EQ(linux_data->platforms, std::vector<Platform>{Platform::gnu_linux});
  V linux_paths = paths(linux_data->scope_deny);
  ASSERT_EQ(linux_paths.size(), 9u);
  EXPECT_EQ(linux_paths[0], "$APPLOCALDATA/CacheStorage/**");
  EXPECT_EQ(linux_paths[1], "$APPLOCALDATA/cookies");
  EXPECT_EQ(table().permission("fs", "deny-webview-data-windows")->platforms, std::vector<Platform>{Platform::windows});

  // Bundles can nest: allow-download-write-recursive includes write-all, which is itself a bundle
  // of ten members.
  EXPECT_EQ(table().bundle("fs", "allow-app-meta")->members, (V{"read-meta", "scope-app-index"}));
  EXPECT_EQ(table().bundle("fs", "allow-download-write-recursive")->members,
            (V{"write-all", "scope-download-recursive"}));
  EXPECT_EQ(table().bundle("fs", "write-all")->members.size(), 10u);
  EXPECT_EQ(table().bundle("fs", "write-all")->members.front(), "allow-mkdir");
  EXPECT_EQ(table().bundle("fs", "write-files")->members.size(), 9u);
  EXPECT_EQ(table().bundle("fs", "deny-default")->members, (V{"deny-webview-data-linux", "deny-webview-data-windows"}));

  // Every bundle member of fs names a permission or bundle of fs.
  const PermissionManifest* fs = table().manifest("fs");
  // Each name a fs bundle lists must resolve within fs itself, either as a permission or as
  // another bundle.
  for (const auto& [id, b] : fs->bundles)
    for (const auto& member : b.members)
      EXPECT_TRUE(fs->permissions.contains(member) || fs->bundles.contains(member)) << id << " " << member;

  // opener's allow-default-urls grants no command but carries a URL scope, compared here as JSON.
  auto urls = table().permission("opener", "allow-default-urls")->scope_allow;
  ASSERT_TRUE(urls.has_value());
  EXPECT_EQ(json(*urls), json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
}

}  // namespace
