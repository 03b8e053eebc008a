// Routing of bridge calls: key check, permission check, plugin and
// application routing, refusal texts.
#include <gtest/gtest.h>

#include "bridge/testing.hpp"
#include "bridge/transport.hpp"

namespace orvane::shell {
namespace {

// Twenty characters, the same length as keys from make_invoke_key.
constexpr const char* kKey = "0123456789abcdefghij";

// Counts replies, so tests can check that none or exactly one arrived.
struct Outcome {
  int replies = 0;
  BridgeReply last;
};

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : router(kKey, ShellHandle{}) {
    // Mismatch lines are captured here instead of being written to stderr.
    set_mismatch_report(router, [this](const std::string& line) { stderr_lines.push_back(line); });
    // Records each check as "command window webview caller". Commands in `allowed` pass; any other
    // command gets the ACL refusal text.
    router.set_permission_check([this](const std::string& command, const std::string& window,
                                       const std::string& webview,
                                       const std::string& caller) -> std::optional<std::string> {
      checked.push_back(command + " " + window + " " + webview + " " + caller);
      if (allowed.contains(command)) return std::nullopt;
      return "Command " + command + " not allowed by ACL";
    });
    // The application handler answers only atelier_detect. Returning false for atelier_open makes
    // the router reply "not found".
    router.set_app_handler([this](Invocation& call) {
      app_calls.push_back(call.command);
      if (call.command != "atelier_detect") return false;
      call.reply(BridgeReply::ok_json("done"));
      return true;
    });
    // The fs plugin receives only the command part after the bar and answers read_file with raw
    // bytes.
    router.register_plugin("fs", [this](Invocation& call) {
      plugin_calls.push_back(call.command);
      if (call.command != "read_file") return false;
      call.reply(BridgeReply::ok_raw({1, 2}));
      return true;
    });
  }

  Outcome route(const std::string& command, std::string key = kKey) {
    BridgeCall call;
    call.command = command;
    call.invoke_key = std::move(key);
    call.caller_url = "https://site.example/";
    call.body = json::object();
    // Shared so that the reply function can outlive this method. The returned copy reflects only
    // replies delivered before router.route returns.
    auto out = std::make_shared<Outcome>();
    router.route(call, [out](BridgeReply r) {
      ++out->replies;
      out->last = std::move(r);
    });
    return *out;
  }

  Router router;
  std::set<std::string> allowed = {"atelier_detect", "atelier_open", "plugin:fs|read_file", "plugin:fs|nope",
                                   "plugin:ghost|x"};
  std::vector<std::string> stderr_lines, checked, app_calls, plugin_calls;
};

TEST_F(RouterTest, AllowedCallsReachTheirHandlerWithTheCommandPart) {
  auto app = route("atelier_detect");
  EXPECT_EQ(app.replies, 1);
  EXPECT_EQ(app.last.text, "\"done\"");
  // The permission check uses the full command text, so a third segment needs its own grant. Once
  // granted, the plugin still receives only "read_file".
  auto plugin = route("plugin:fs|read_file|ignored");
  EXPECT_EQ(plugin.last.error, json("Command plugin:fs|read_file|ignored not allowed by ACL"))
      << "the command text with a second bar has no grant";
  allowed.insert("plugin:fs|read_file|ignored");
  plugin = route("plugin:fs|read_file|ignored");
  ASSERT_EQ(plugin.replies, 1);
  EXPECT_EQ(plugin.last.kind, BridgeReply::Kind::raw);
  EXPECT_EQ(plugin_calls.back(), "read_file");
  // The router constructed in this fixture reports both the window and the webview as "main".
  EXPECT_EQ(checked.front(), "atelier_detect main main https://site.example/");
}

TEST_F(RouterTest, RefusalsAndNotFoundTexts) {
  struct Case {
    std::string command;
    std::string text;
  };
  // Ungranted commands are refused before routing. A granted call with no plugin, or whose handler
  // declines, gets "not found": naming the plugin when it is unknown, and the command part
  // otherwise.
  for (const Case& c :
       {Case{"plugin:dialog|message", "Command plugin:dialog|message not allowed by ACL"},
        Case{"no_such", "Command no_such not allowed by ACL"}, Case{"plugin:ghost|x", "plugin ghost not found"},
        Case{"plugin:fs|nope", "Command nope not found"}, Case{"atelier_open", "Command atelier_open not found"}}) {
    auto out = route(c.command);
    ASSERT_EQ(out.replies, 1) << c.command;
    EXPECT_EQ(out.last.kind, BridgeReply::Kind::failure);
    EXPECT_EQ(out.last.error, json(c.text)) << c.command;
  }
  EXPECT_EQ(app_calls, std::vector<std::string>{"atelier_open"}) << "refused calls never reach a handler";
}

TEST_F(RouterTest, WrongKeyGetsNoReplyAndTheLineShowsNeitherKey) {
  // A key one character off, an empty key and a key one character longer are all dropped without
  // any reply.
  const std::string almost = std::string(kKey).substr(0, 19) + "X";
  for (const std::string& key : {almost, std::string(), std::string(kKey) + "0"}) {
    auto out = route("atelier_detect", key);
    EXPECT_EQ(out.replies, 0);
  }
  ASSERT_EQ(stderr_lines.size(), 3u);
  for (const auto& line : stderr_lines) {
    EXPECT_TRUE(line.starts_with("__OV_INVOKE_KEY__ ")) << line;
    EXPECT_TRUE(line.ends_with("\n"));
    // The logged line must not contain even the first ten characters of the real key.
    EXPECT_EQ(line.find(std::string(kKey).substr(0, 10)), std::string::npos) << line;
  }
  EXPECT_TRUE(app_calls.empty());
  EXPECT_TRUE(checked.empty()) << "the key is checked before the permission";
}

TEST_F(RouterTest, OnlyTheKeyOfThePageShownCalls) {
  // A new key makes the old one fail at once. After the key is set to empty, no call is answered,
  // not even one carrying an empty key.
  router.set_invoke_key("next-page-key-000000");
  EXPECT_EQ(route("atelier_detect").replies, 0) << "the key of the page before";
  EXPECT_EQ(route("atelier_detect", "next-page-key-000000").replies, 1);
  router.set_invoke_key({});  // no page shown
  EXPECT_EQ(route("atelier_detect", "").replies, 0);
  EXPECT_EQ(route("atelier_detect", "next-page-key-000000").replies, 0);
}

TEST_F(RouterTest, ChannelFetchSkipsThePermissionCheck) {
  // The channel fetch is registered under kShellMarker and reached without a permission check. A
  // longer command with an extra segment is checked and refused.
  router.register_plugin(std::string(kShellMarker), [](Invocation& call) {
    call.reply(BridgeReply::fail_text("fetched " + call.command));
    return true;
  });
  auto out = route(std::string(kChannelFetchCommand));
  ASSERT_EQ(out.replies, 1);
  EXPECT_EQ(out.last.error, json("fetched fetch"));
  EXPECT_TRUE(checked.empty());
  EXPECT_EQ(route(std::string(kChannelFetchCommand) + "|x").last.error,
            json("Command plugin:__OV_SHELL_MARK__|fetch|x not allowed by ACL"));
}

TEST_F(RouterTest, AReplyIsDeliveredOnceAndHandlersMayUseTheStore) {
  // Registering fs again from inside a handler returns false instead of deadlocking. Of the two
  // replies only the first is delivered, and returning false after replying adds no "not found"
  // reply.
  router.register_plugin("twice", [this](Invocation& call) {
    // A handler that reaches the plugin store does not deadlock.
    EXPECT_FALSE(router.register_plugin("fs", [](Invocation&) { return false; }));
    call.reply(BridgeReply::ok_json(1));
    call.reply(BridgeReply::ok_json(2));
    return false;
  });
  allowed.insert("plugin:twice|go");
  auto out = route("plugin:twice|go");
  EXPECT_EQ(out.replies, 1);
  EXPECT_EQ(out.last.text, "1");
  EXPECT_FALSE(router.register_plugin("fs", [](Invocation&) { return false; }));
}

TEST(SplitPluginCommand, NameAndCommandPart) {
  // Without the plugin: prefix there is no split. Anything after a second bar is dropped, and a
  // name with no bar gives an empty command part.
  EXPECT_FALSE(split_plugin_command("atelier_detect"));
  auto a = split_plugin_command("plugin:fs|read_file|x");
  EXPECT_EQ(a->plugin, "fs");
  EXPECT_EQ(a->command, "read_file");
  auto b = split_plugin_command("plugin:fs");
  EXPECT_EQ(b->plugin, "fs");
  EXPECT_EQ(b->command, "");
}

}  // namespace
}  // namespace orvane::shell
