/*
 * Tests the access layer in stages. PermissionId parsing comes first, then CapabilityBuilder,
 * which turns identifiers into an AccessGrant. Next, AccessAuthority resolves a grant's
 * identifiers through a manifest table into allowed and denied command keys, and check() decides a
 * call from its command, window, web view and caller URL. UrlPattern matching of remote URLs and
 * the small helpers are tested last. Most tests build the table from kAppCommands with
 * config::build_manifest_table; the failure test builds its own table by hand.
 */
#include "access/access.hpp"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::shell;

namespace {

// An application's own commands, for the tests of the access check; the
// program's are tested with the site's grant where the program is built.
const std::vector<std::string> kAppCommands = {"atelier_open",    "atelier_detect",   "atelier_install",
                                               "atelier_convert", "atelier_download", "atelier_relay"};

TEST(PermissionId, ValidAndInvalidForms) {
  // The valid cases show that one prefix segment is accepted and several only after "core".
  // Leading or trailing hyphens, empty parts, underscores, spaces, non-ASCII letters and
  // "orvane-plugin" names are refused.
  struct Case {
    const char* text;
    const char* prefix;  // nullptr: none; "!" invalid
    const char* name;
  } cases[] = {
      {"allow-atelier-detect", nullptr, "allow-atelier-detect"},
      {"fs:allow-stat", "fs", "allow-stat"},
      {"core:path:default", "core:path", "default"},
      {"core:default", "core", "default"},
      {"a", nullptr, "a"},
      {"9x:y", "9x", "y"},
      {"core:a:b:c", "core:a:b", "c"},
      {"", "!", ""},
      {"-allow", "!", ""},
      {":x", "!", ""},
      {"allow-", "!", ""},
      {"fs:", "!", ""},
      {"fs-:x", "!", ""},
      {"fs:-x", "!", ""},
      {"fs:a:b", "!", ""},
      {"allow_open", "!", ""},
      {"allow open", "!", ""},
      {"allów", "!", ""},
      {"orvane-plugin-fs:allow-x", "!", ""},
      {"orvane-plugin", "!", ""},
  };
  for (const auto& c : cases) {
    auto id = PermissionId::parse(c.text);
    // "!" marks a case that must be refused, with the message quoting the whole input.
    if (c.prefix && std::string(c.prefix) == "!") {
      ASSERT_FALSE(id.has_value()) << c.text;
      EXPECT_EQ(id.error(), std::string("invalid permission identifier '") + c.text + "'");
      continue;
    }
    ASSERT_TRUE(id.has_value()) << c.text;
    EXPECT_EQ(id->text(), c.text);
    // A name without a colon has no prefix; otherwise the prefix is everything before the last
    // colon, as "core:a:b:c" shows.
    if (c.prefix)
      EXPECT_EQ(id->prefix(), std::optional<std::string_view>(c.prefix)) << c.text;
    else
      EXPECT_FALSE(id->prefix().has_value()) << c.text;
    EXPECT_EQ(id->name(), c.name);
  }
  // The length limit lies between 116 and 117 characters.
  EXPECT_TRUE(PermissionId::parse(std::string(116, 'a')).has_value());
  EXPECT_FALSE(PermissionId::parse(std::string(117, 'a')).has_value());
}

TEST(CapabilityBuilder, KeepsOrderAndRefusesInvalidIds) {
  const char* ids[] = {"core:path:default", "fs:allow-stat", "allow-atelier-detect", "dialog:allow-open"};
  CapabilityBuilder b("site");
  // Each setter returns the builder, so the calls chain.
  b.remote_url("https://h/*").local(false).window("main");
  for (const char* id : ids) b.permission(id);
  AccessGrant g = *b.build();
  EXPECT_EQ(g.identifier, "site");
  EXPECT_FALSE(g.local);
  EXPECT_EQ(g.remote_urls, std::optional<std::vector<std::string>>({"https://h/*"}));
  EXPECT_EQ(g.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(g.webviews.empty());
  ASSERT_EQ(g.permissions.size(), std::size(ids));
  // The permissions keep the order in which they were added.
  for (std::size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(g.permissions[i].text(), ids[i]);

  auto bad = CapabilityBuilder("x").permission("ok").permission("bad id").permission("-also").build();
  ASSERT_FALSE(bad);
  // Only the first invalid identifier is reported; "-also" comes after it and does not appear in
  // the message.
  EXPECT_EQ(bad.error(), "invalid permission identifier 'bad id'");
  // A grant is local unless local(false) is called.
  EXPECT_TRUE(CapabilityBuilder("x").build()->local);
}

TEST(Resolution, EachIdentifierResolvesToItsCommands) {
  using V = std::vector<std::string>;
  struct Case {
    const char* id;
    V allowed;
    V denied;
  } cases[] = {
      {"dialog:allow-open", {"plugin:dialog|open"}, {}},
      {"fs:allow-write-file", {"plugin:fs|open", "plugin:fs|write", "plugin:fs|write_file"}, {}},
      {"fs:allow-read-file", {"plugin:fs|read_file"}, {}},
      {"allow-atelier-relay", {"atelier_relay"}, {}},
      {"deny-atelier-open", {}, {"atelier_open"}},
      {"default", {}, {}},  // the app manifest has no default bundle
      {"core:resources:default", {"plugin:resources|close"}, {}},
      {"dialog:allow-ask", {"plugin:dialog|message"}, {}},
      {"fs:deny-default", {}, {}},  // scope-only deny permissions, the Windows one skipped
      {"fs:allow-app-meta",
       {"plugin:fs|exists", "plugin:fs|fstat", "plugin:fs|lstat", "plugin:fs|read_dir", "plugin:fs|size",
        "plugin:fs|stat"},
       {}},
      {"core:default", {}, {}},  // checked by count below
  };
  for (const auto& c : cases) {
    // A fresh authority for each case, so the keys of one identifier never mix with another's.
    AccessAuthority a(config::build_manifest_table(kAppCommands));
    auto grant = CapabilityBuilder("t").window("main").permission(c.id).build();
    ASSERT_TRUE(grant) << c.id;
    auto r = a.register_capability(*grant);
    ASSERT_TRUE(r) << c.id << ": " << r.error();
    if (std::string(c.id) == "core:default") {
      // path 8 + event 4 + window 28 + webview 4 + app 8 + image 5 + resources 1 + menu 22 + tray 12
      EXPECT_EQ(a.allowed_keys().size(), 92u);
      continue;
    }
    // The expected lists are in sorted order, as for fs:allow-write-file, where one identifier
    // gives three commands.
    EXPECT_EQ(a.allowed_keys(), c.allowed) << c.id;
    EXPECT_EQ(a.denied_keys(), c.denied) << c.id;
  }
}

TEST(Resolution, FailuresAreReportedAndAddNothing) {
  using config::ManifestTable;
  using config::PermissionManifest;
  std::map<std::string, PermissionManifest, std::less<>> manifests;
  PermissionManifest app;
  // A permission whose only allowed command is "x"; the loops and broken bundles below refer to it
  // or to each other.
  app.permissions["allow-x"] = config::PermissionDef{"allow-x", {}, {"x"}, {}, {}, {}, {}, {}};
  app.bundles["loop-a"] = {"loop-a", "", {"allow-x", "loop-b"}};
  app.bundles["loop-b"] = {"loop-b", "", {"loop-a"}};
  app.bundles["self"] = {"self", "", {"self"}};
  app.bundles["bad-member"] = {"bad-member", "", {"bad member"}};
  app.bundles["ghost"] = {"ghost", "", {"allow-x", "nothing-here"}};
  // "__app-acl__" is the key of the application's own manifest, shown in messages as "app
  // manifest".
  manifests["__app-acl__"] = app;
  PermissionManifest plugin;
  // A plugin default bundle that lists "default" refers to itself.
  plugin.default_bundle = config::PermissionBundle{"default", "", {"default"}};
  manifests["plug"] = plugin;

  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> remotes;
    const char* error;
  } cases[] = {
      {{"loop-a"}, {}, "permission set loop-a of app manifest includes itself"},
      {{"self"}, {}, "permission set self of app manifest includes itself"},
      {{"plug:default"}, {}, "permission set default of plug includes itself"},
      {{"bad-member"}, {}, "invalid identifier in permission set?"},
      {{"ghost"}, {}, "permission nothing-here of permission set ghost in app manifest not found"},
      {{"allow-x", "nope"}, {}, "permission nope not found in app manifest"},
      {{"other:allow-x"}, {}, "permission manifest other not found, available: app manifest, plug"},
      {{"allow-x"},
       {"https://h/(x"},
       "invalid URL pattern for remote URL https://h/(x: unsupported pattern syntax '('"},
      {{"allow-x"},
       {"/relative/*"},
       "invalid URL pattern for remote URL /relative/*: a relative pattern needs a base URL"},
  };
  for (const auto& c : cases) {
    AccessAuthority a{ManifestTable(manifests)};
    CapabilityBuilder b("t");
    b.window("main");
    for (const auto& id : c.ids) b.permission(id);
    for (const auto& r : c.remotes) b.remote_url(r);
    // Every grant here builds, since all the identifiers are well formed; the failures arise only
    // when the grant is resolved or its remote patterns are compiled.
    auto r = a.register_capability(*b.build());
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(a.allowed_keys().empty()) << c.error;  // nothing half-registered
  }
}

TEST(Check, LocalRulesDenyRulesAndLabels) {
  AccessAuthority a(config::build_manifest_table(kAppCommands));
  // Local pages, any window "w-*" or web view "view"; plus a deny from the site.
  ASSERT_TRUE(a.register_capability(*CapabilityBuilder("local")
                                         .window("w-*")
                                         .webview("view")
                                         .permission("allow-atelier-open")
                                         .permission("allow-atelier-detect")
                                         .build()));
  ASSERT_TRUE(a.register_capability(*CapabilityBuilder("site")
                                         .local(false)
                                         .remote_url("https://h/*")
                                         .window("main")
                                         .permission("allow-atelier-detect")
                                         .permission("deny-atelier-open")
                                         .build()));
  ASSERT_TRUE(a.register_capability(*CapabilityBuilder("nowhere")
                                         .local(false)
                                         .remote_url("https://n/*")
                                         .permission("allow-atelier-convert")
                                         .build()));
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    const char* caller;
    bool allowed;
  } cases[] = {
      {"atelier_open", "w-1", "x", "orvane://localhost/index.html", true},
      {"atelier_open", "x", "view", "orvane://localhost/", true},
      {"atelier_open", "x", "x", "orvane://localhost/", false},
      {"atelier_open", "w-1", "x", "ipc://localhost/", true},
      {"atelier_open", "w-1", "x", "https://h/x", false},  // no remote allow; and a deny
      {"atelier_detect", "main", "x", "https://h/x", true},
      {"atelier_detect", "w-2", "x", "https://h/x", false},
      {"atelier_convert", "main", "main", "https://n/x", false},  // no window or web-view pattern
  };
  for (const auto& c : cases)
    EXPECT_EQ(a.check(c.command, c.window, c.webview, c.caller).allowed, c.allowed)
        << c.command << " " << c.window << " " << c.webview << " " << c.caller;

  // A deny rule refuses a matching caller whatever the window.
  ASSERT_TRUE(
      a.register_capability(*CapabilityBuilder("deny-local").window("none").permission("deny-atelier-open").build()));
  // Before this deny, the same call from a local caller was allowed by the local grant, so the
  // deny outweighs that allow.
  EXPECT_FALSE(a.check("atelier_open", "w-1", "x", "orvane://localhost/").allowed);
}

TEST(UrlPattern, ComponentMatching) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  } cases[] = {
      {"https://h/*", "https://h/", true},
      {"https://h/*", "https://h:443/a?b#c", true},
      {"https://h/*", "https://h:444/", false},
      {"https://h:444/*", "https://h:444/x", true},
      {"https://h", "https://h/anything?q", true},
      {"https://h/", "https://h/anything", true},
      {"https://*.h/*", "https://a.h/x", true},
      {"https://*.h/*", "https://h/x", false},
      {"https://h/app/*", "https://h/app/x", true},
      {"https://h/app/*", "https://h/apps", false},
      {"https://h/:seg/end", "https://h/one/end", true},
      {"https://h/:seg/end", "https://h/one/two/end", false},
      {"https://h/a\\*b", "https://h/a*b", true},
      {"https://h/a\\*b", "https://h/axb", false},
      {"HTTPS://H/*", "https://h/x", true},
      {"https://h/*?q=1", "https://h/x?q=1", true},
      {"https://h/*?q=1", "https://h/x?q=2", false},
      {"https://h/*#top", "https://h/x#top", true},
      {"https://h/*#top", "https://h/x", false},
      {"https://u@h/*", "https://h/x", false},
      {"https://u@h/*", "https://u@h/x", true},
      {"*://h/*", "http://h/x", true},
      {"http://[::1]:8080/*", "http://[::1]:8080/x", true},
      // An IPv6 host is the address itself: its ":" start no named groups.
      {"http://[::1]:8080/*", "http://[::2]:8080/x", false},
      {"http://[::1]/*", "http://[::1]:80/", true},
      {"http://[2001:db8::1]:8080/*", "http://[2001:db8::1]:8080/a?b", true},
      {"http://[2001:db8::1]:8080/*", "http://[2001:470:1234::5]:8080/", false},
      {"http://[2001:db8::1]:8080/*", "http://[2001:db8::2]:8080/", false},
      {"http://[2001:db8::1]:8080/*", "http://[2001:db8::1]:8081/", false},
      {"http://[2001:DB8::1]/*", "http://[2001:db8::1]/", true},
      {"mailto:*", "mailto:a@b", true},
  };
  for (const auto& c : cases) {
    auto p = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern << ": " << p.error();
    auto url = base::Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(p->matches(*url), c.match) << c.pattern << " vs " << c.url;
  }
}

TEST(Helpers, CommandKeysAndLocalCallers) {
  // Commands of the application's manifest keep their bare names; plugin commands become
  // "plugin:<name>|<command>", with a "core:" prefix dropped.
  EXPECT_EQ(command_key("__app-acl__", "atelier_detect"), "atelier_detect");
  EXPECT_EQ(command_key("core:path", "join"), "plugin:path|join");
  EXPECT_EQ(command_key("fs", "read_file"), "plugin:fs|read_file");
  EXPECT_EQ(not_allowed_text("plugin:dialog|message"), "Command plugin:dialog|message not allowed by ACL");
  // Only the orvane and ipc schemes on localhost count as local, with or without a path.
  EXPECT_TRUE(is_local_caller("orvane://localhost/index.html"));
  EXPECT_TRUE(is_local_caller("ipc://localhost"));
  EXPECT_FALSE(is_local_caller("https://app.orvane.example/"));
  EXPECT_FALSE(is_local_caller("garbage"));
}

}  // namespace
