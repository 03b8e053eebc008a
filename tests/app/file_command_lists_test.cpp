// The file commands are written in three places that must agree: the
// site's grant, the fs plugin's table and the page library's functions
// (src/config/scripts/3-fs.js). Each is read as it is, and the three
// sets of commands are the same.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "access/access.hpp"
#include "atelier_commands.hpp"
#include "config.hpp"
#include "fs/fs.hpp"
#include "site.hpp"

namespace orvane {
namespace {

using Commands = std::set<std::string>;

// Every command of the fs catalogue, whoever may call it.
Commands catalogue_commands(const config::ManifestTable& table) {
  Commands out;
  for (const auto& [id, permission] : table.manifest("fs")->permissions)
    out.insert(permission.commands_allow.begin(), permission.commands_allow.end());
  return out;
}

// The commands the page library's file functions call.
Commands page_commands() {
  std::ifstream in(std::string(OV_SOURCE_DIR) + "/src/config/scripts/3-fs.js");
  const std::string script((std::istreambuf_iterator<char>(in)), {});
  EXPECT_FALSE(script.empty());
  Commands out;
  const std::regex named(R"((?:invoke|call|sendBytes)\('([a-z_]+)')");
  for (std::sregex_iterator it(script.begin(), script.end(), named), end; it != end; ++it) out.insert((*it)[1]);
  return out;
}

TEST(FileCommandLists, TheSitesGrantThePluginAndThePageLibraryAgree) {
  const auto table = config::build_manifest_table(atelier_commands());
  const auto site = derive_site("https://app.example");
  ASSERT_TRUE(site);
  const auto grant = site_capability(*site);
  ASSERT_TRUE(grant) << grant.error();
  shell::AccessAuthority authority(table);
  ASSERT_TRUE(authority.register_capability(*grant));
  const auto plugin = shell::make_fs_plugin({});

  Commands granted, handled;
  for (const std::string& command : catalogue_commands(table)) {
    if (authority.check("plugin:fs|" + command, "main", "main", "https://app.example/chat").allowed)
      granted.insert(command);
    shell::Invocation call;
    call.command = command;
    call.reply = [](shell::BridgeReply) {};
    if (plugin(call)) handled.insert(command);
  }
  EXPECT_FALSE(granted.empty());
  EXPECT_EQ(handled, granted) << "the plugin's table and the site's grant";
  EXPECT_EQ(page_commands(), granted) << "the page library's functions and the site's grant";
}

}  // namespace
}  // namespace orvane
