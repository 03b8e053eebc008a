#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app.hpp"
#include "atelier.hpp"
#include "config.hpp"
#include "no_new_threads.hpp"
#include "scoped_env.hpp"
#include "site.hpp"
#include "temp_dir.hpp"
#include "threads.hpp"

using namespace orvane;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

class AtelierCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ov_test::write_file(dir / "bin" / "git", "#!/bin/sh\necho git version 2.99\n", 0755);
    handle.services = std::make_shared<shell::ShellServices>();
    handle.services->scope = std::make_shared<shell::FileScope>(false);
  }

  // Starts a command and waits (bounded) for its reply.
  std::string call(const std::string& command, const std::string& request) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    if (!start_atelier_command(handle, command, request,
                               [promise](std::string text) { promise->set_value(std::move(text)); }))
      return "not started";
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "no reply";
    return future.get();
  }

  // Runs the handler with a bridge call and waits for its reply, if any.
  std::optional<shell::BridgeReply> handle_call(const std::string& command, json body, bool* handled) {
    auto promise = std::make_shared<std::promise<shell::BridgeReply>>();
    auto future = promise->get_future();
    shell::Invocation call;
    call.command = command;
    call.body = std::move(body);
    call.handle = handle;
    call.reply = [promise](shell::BridgeReply r) { promise->set_value(std::move(r)); };
    *handled = atelier_handler(handle, call);
    if (future.wait_for(std::chrono::seconds(*handled ? 20 : 0)) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  ov_test::TempDir temp;
  const fs::path dir = temp.path();
  ov_test::ScopedEnv path{"PATH", (dir / "bin").string()};
  shell::ShellHandle handle;
};

}  // namespace

TEST_F(AtelierCommands, HandlerTakesExactlyTheSixNames) {
  for (const char* name :
       {"atelier_detect", "atelier_install", "atelier_open", "atelier_convert", "atelier_download", "atelier_relay"}) {
    bool handled = false;
    auto reply = handle_call(name, json{{"request", "{\"kind\":\"open\"}"}}, &handled);
    EXPECT_TRUE(handled) << name;
    ASSERT_TRUE(reply.has_value()) << name;
    EXPECT_EQ(reply->kind, shell::BridgeReply::Kind::json_text) << name;
    EXPECT_TRUE(json::parse(reply->text).is_string()) << name;  // the reply text travels as a JSON string
  }
  for (const char* name : {"atelier_Detect", "ATELIER_RELAY", "atelier_detect ", "detect", ""}) {
    bool handled = true;
    auto reply = handle_call(name, json{{"request", "{}"}}, &handled);
    EXPECT_FALSE(handled) << name;
    EXPECT_FALSE(reply.has_value()) << name;
  }
}

// What the site may call besides the plugins' commands is exactly what the
// handler runs, and every job kind of the atelier is among it: the program's
// permission table and the site's grant, checked by the real call check.
TEST_F(AtelierCommands, TheSiteMayCallExactlyTheCommandsTheHandlerRuns) {
  const std::vector<std::string> commands = atelier_commands();
  for (std::string_view kind : atelier::job_kinds())
    EXPECT_NE(std::ranges::find(commands, "atelier_" + std::string(kind)), commands.end()) << kind;
  auto site = derive_site("https://app.example");
  ASSERT_TRUE(site);
  auto grant = site_capability(*site);
  ASSERT_TRUE(grant) << grant.error();
  shell::AccessAuthority authority(config::build_manifest_table(commands));
  ASSERT_TRUE(authority.register_capability(*grant));
  std::vector<std::string> granted;
  for (const std::string& key : authority.allowed_keys())
    if (!key.starts_with("plugin:")) granted.push_back(key);
  std::vector<std::string> handled_names;
  for (const std::string& command : commands) {
    bool handled = false;
    handle_call(command, json::object(), &handled);  // no request: answered at once, nothing started
    if (handled) handled_names.push_back(command);
    EXPECT_TRUE(authority.check(command, "main", "main", "https://app.example/chat").allowed) << command;
  }
  std::ranges::sort(handled_names);
  EXPECT_EQ(granted, handled_names);
  EXPECT_EQ(handled_names.size(), commands.size());
}

TEST_F(AtelierCommands, HandlerRunsTheJobAndAnswersItsText) {
  bool handled = false;
  auto reply = handle_call("atelier_detect", json{{"request", R"({"ids":["git"]})"}}, &handled);
  ASSERT_TRUE(reply.has_value());
  std::string text = json::parse(reply->text).get<std::string>();
  EXPECT_EQ(json::parse(text).at("tools")[0].at("version"), "git version 2.99");
}

TEST_F(AtelierCommands, ArgumentErrorsAreTheBridgesRefusals) {
  struct Case {
    json body;
    std::string error;
  } cases[] = {
      {json::object(),
       "invalid args `request` for command `atelier_detect`: command atelier_detect missing required key request"},
      {json{{"request", 5}},
       "invalid args `request` for command `atelier_detect`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    bool handled = false;
    auto reply = handle_call("atelier_detect", c.body, &handled);
    EXPECT_TRUE(handled);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->kind, shell::BridgeReply::Kind::failure);
    EXPECT_EQ(reply->error, c.error);
  }
}

TEST_F(AtelierCommands, DirectCommandsHandTheRequestUnread) {
  std::string all = call("atelier_detect", "{}");
  EXPECT_EQ(call("atelier_detect", "not json"), all);
  EXPECT_EQ(json::parse(all).at("tools").size(), 10u);
  EXPECT_EQ(call("atelier_open", "{}"), atelier::job_error("no such file"));
  EXPECT_EQ(call("atelier_install", "[]"), atelier::job_error("no program named"));
  EXPECT_EQ(call("atelier_convert", "not json"), atelier::job_error("no such file"));
}

TEST_F(AtelierCommands, RelayReadsKindAndArgs) {
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {"not json", atelier::job_error("bad request")},
      {"[]", atelier::job_error("bad request")},
      {"{}", atelier::job_error("bad request")},
      {R"({"kind":3})", atelier::job_error("bad request")},
      {R"({"kind":null,"args":{}})", atelier::job_error("bad request")},
      {"[" + std::string(200, '[') + std::string(200, ']') + "]", atelier::job_error("bad request")},  // too deep
      {R"({"kind":"open","args":{"path":"/"}})", atelier::job_error("confirm on the computer")},
      {R"({"kind":"install","args":{"id":"git"}})", atelier::job_error("confirm on the computer")},
      {R"({"kind":"Detect"})", atelier::job_error("confirm on the computer")},
  };
  for (const auto& c : cases) EXPECT_EQ(call("atelier_relay", c.request), c.reply) << c.request;

  // No args: the job receives null, which detect reads as no filter.
  EXPECT_EQ(call("atelier_relay", R"({"kind":"detect"})"), call("atelier_detect", "{}"));
  // Args sent loosely arrive as the same object.
  EXPECT_EQ(call("atelier_relay", R"({ "args" : { "extra" : [1, 2], "ids" : [ "git" ] }, "kind" : "detect" })"),
            call("atelier_detect", R"({"ids":["git"]})"));
}

TEST_F(AtelierCommands, JobsHoldPathsThroughTheShellsScope) {
  fs::create_directories(dir / "Docs");
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "Docs" / "a.txt") << "x";
  std::ofstream(dir / "bin" / "git") << "x";
  fs::create_directories(dir / "bin" / "sub");
  fs::create_symlink(dir / "bin" / "sub", dir / "Docs" / "sub");
  // The download job holds its folder first: "bad address" once it is held.
  const auto download = [&](const fs::path& folder) {
    return call("atelier_download", json{{"dir", folder.string()}, {"url", "not an address"}}.dump());
  };
  const std::string outside = atelier::job_error("outside the folders you opened");
  EXPECT_EQ(download(dir / "Docs"), outside);
  ASSERT_TRUE(handle.scope()->scope_add_folder((dir / "Docs").string(), false));
  EXPECT_EQ(download(dir / "Docs"), atelier::job_error("bad address"));
  // Confined where the path leads, not by its text.
  EXPECT_EQ(download(dir / "Docs" / "sub"), outside);
  EXPECT_EQ(download(dir / "bin" / "sub"), outside);

  // The open job confines through it.
  EXPECT_EQ(call("atelier_open", json{{"path", (dir / "bin" / "git").string()}}.dump()),
            atelier::job_error("outside the folders you opened"));

  // A shell without a scope: the job ends abnormally.
  handle.services->scope.reset();
  EXPECT_EQ(call("atelier_open", json{{"path", (dir / "Docs" / "a.txt").string()}}.dump()),
            atelier::job_error("job failed"));
}

// A command for which the pool cannot start a thread answers the system's
// text as the job's error, once, in a process of its own whose one pool
// thread is busy.
void a_command_without_a_thread() {
  std::promise<void> started, release;
  auto released = release.get_future().share();
  base::run_blocking(
      [&started, released] {
        started.set_value();
        released.wait();
      },
      nullptr);
  started.get_future().wait();
  if (!ov_test::deny_new_threads()) _exit(4);
  std::atomic<int> calls{0};
  std::string reply;
  shell::ShellHandle handle;
  start_atelier_command(handle, "atelier_detect", R"({"ids":["git"]})", [&](std::string text) {
    ++calls;
    reply = std::move(text);
  });
  release.set_value();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::fprintf(stderr, "calls=%d: %s\n", calls.load(), reply.c_str());
  _exit(calls == 1 ? 0 : 1);
}

TEST(AtelierCommandsDeathTest, NoThreadAnswersTheSystemsText) {
  if (!ov_test::can_deny_new_threads()) GTEST_SKIP() << "no system-call filter here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_command_without_a_thread(), ::testing::ExitedWithCode(0),
              R"(calls=1: \{"error":"[^"]*Resource temporarily unavailable","ok":false\})");
}

// A reply callback that throws (the page's reply could not be delivered)
// is not called a second time with a failure.
TEST_F(AtelierCommands, AThrowingReplyIsDeliveredOnce) {
  std::atomic<int> calls{0};
  std::promise<void> ended;
  ASSERT_TRUE(start_atelier_command(handle, "atelier_detect", R"({"ids":["git"]})", [&](std::string) {
    ++calls;
    if (calls == 1) ended.set_value();
    throw std::runtime_error("delivery failed");
  }));
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a second call would come now
  EXPECT_EQ(calls, 1);
}

TEST(JobError, EscapesTheMessage) {
  EXPECT_EQ(atelier::job_error("job failed"), R"({"error":"job failed","ok":false})");
  EXPECT_EQ(atelier::job_error("say \"hi\"\n"), R"({"error":"say \"hi\"\n","ok":false})");
}
