// Whole check cycles against the local server, with a recording dialog
// and restart, and the update thread's schedule with recorded sleeps.
#include "cycle.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "support.hpp"

namespace orvane::update {
namespace {

using nlohmann::json;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::TestServer;

// The path the endpoint template in SetUp expands to for target linux, arch x86_64, bundle
// appimage and current version 0.3.3.
const std::string kPath = "/app/Abcdefghij0123456789_xyz/update/linux/x86_64/appimage/0.3.3";
// The literal is split so that the hex escape ends at 7f instead of taking the following E and F
// as more hex digits; the result begins with the ELF magic, unlike the "MZ" payload of the failure
// case.
const std::string kElf =
    "\x7f"
    "ELF new version" +
    std::string(40, 'n');

// Each dialog is recorded as "title|text"; with no answer set, done is never called, which is how
// an unanswered prompt is played.
struct FakeShell {
  std::optional<bool> answer;  // nullopt: the dialog is dropped unanswered
  std::vector<std::string> dialogs;
  int restarts = 0;
  UpdateDesktop desktop() {
    UpdateDesktop services;
    services.message_dialog = [this](std::string title, std::string text, std::string, std::string,
                                     std::function<void(bool)> done) {
      dialogs.push_back(title + "|" + text);
      // The answer is given synchronously, inside the dialog call.
      if (answer) done(*answer);
    };
    services.restart = [this] { ++restarts; };
    return services;
  }
};

class Cycle : public ::testing::Test {
 protected:
  // The server is shared, so its log is cleared here for package_requests to count this test's
  // requests only.
  void SetUp() override {
    server.clear_log();
    // The installed AppImage starts as "old version" with mode 0755; tests check that it is either
    // untouched or replaced by the package.
    test::write_file(app, "old version", 0755);
    context.desktop = fake.desktop();
    context.endpoint =
        *parse_absolute_url(server.https("/app/Abcdefghij0123456789_xyz/update/{{target}}/{{arch}}/"
                                         "{{bundle_type}}/{{current_version}}"));
    // The public key belongs to the same test key that offer signs with, so signatures verify
    // unless offer is given a different signed text.
    context.settings.pubkey = test::signing_key().public_key_b64;
    context.current = *parse_version("0.3.3");
    context.appimage = app;
  }
  // The service offers `version` with a package signed for it.
  void offer(const std::string& version, const std::string& package, const std::string& signed_package = "") {
    // The package file is signed over signed_package when that is given, otherwise over package
    // itself; passing a different text produces a signature that fails verification. The manifest
    // is served at kPath over https, and the package at /pkg/<version> over plain http.
    const std::string file = dir / ("package-" + version);
    test::write_file(file, package);
    const std::string sig =
        test::signing_key().sign(signed_package.empty() ? package : signed_package, "timestamp:1\tversion:" + version);
    json manifest{
        {"version", version},
        {"platforms", {{"linux-x86_64-appimage", {{"url", server.http("/pkg/" + version)}, {"signature", sig}}}}}};
    server.set_routes({{kPath, {{"status", 200}, {"body", manifest.dump()}}},
                       {"/pkg/" + version, {{"status", 200}, {"body_file", file}}}});
  }
  // Counts requests for package downloads, whose paths start with "/pkg/".
  int package_requests() {
    int n = 0;
    for (const auto& r : server.requests()) n += r["path"].get<std::string>().starts_with("/pkg/");
    return n;
  }

  TestServer& server = TestServer::get();
  TempDir dir;
  std::string app = dir / "Orvane.AppImage";
  // TMPDIR points into the test folder; LANG is set to English and the other locale variables are
  // passed nullopt, so the dialog texts come out in English.
  ScopedEnv tmp{"TMPDIR", dir.str()}, lang{"LANG", "en_US.UTF-8"}, language{"LANGUAGE", std::nullopt},
      all{"LC_ALL", std::nullopt}, messages{"LC_MESSAGES", std::nullopt};
  FakeShell fake;
  UpdateContext context;
  // Carried from one cycle to the next, as the update thread would carry it.
  std::optional<std::string> postponed;
};

TEST_F(Cycle, NoUpdateEndsQuietly) {
  // A 204 reply means no update is offered.
  server.set_routes({{kPath, {{"status", 204}}}});
  EXPECT_EQ(update_check_once(context, postponed), CycleEnd::finished);
  EXPECT_TRUE(fake.dialogs.empty());
  EXPECT_FALSE(postponed.has_value());
}

TEST_F(Cycle, LaterPostponesThatVersionOnly) {
  fake.answer = false;
  offer("1.4.0", kElf);
  EXPECT_EQ(update_check_once(context, postponed), CycleEnd::finished);
  EXPECT_EQ(postponed, "1.4.0");
  ASSERT_EQ(fake.dialogs.size(), 1u);
  EXPECT_EQ(fake.dialogs[0], "Orvane update|Version 1.4.0 of Orvane is ready. Restart now to install it?");
  EXPECT_EQ(package_requests(), 1);

  // The same offer again: nothing downloaded, nobody asked.
  EXPECT_EQ(update_check_once(context, postponed), CycleEnd::finished);
  EXPECT_EQ(fake.dialogs.size(), 1u);
  EXPECT_EQ(package_requests(), 1);

  // A different text (build metadata only) is asked about and replaces it.
  offer("1.4.0+1", kElf);
  // Postponement compares the version text, so "1.4.0+1" differs from "1.4.0": it is downloaded,
  // asked about and replaces the postponed version.
  EXPECT_EQ(update_check_once(context, postponed), CycleEnd::finished);
  EXPECT_EQ(postponed, "1.4.0+1");
  EXPECT_EQ(fake.dialogs.size(), 2u);
  EXPECT_EQ(read_file(app), "old version");
  EXPECT_EQ(fake.restarts, 0);
}

TEST_F(Cycle, RestartInstallsAndRestarts) {
  fake.answer = true;
  offer("0.4.0", kElf);
  EXPECT_EQ(update_check_once(context, postponed), CycleEnd::restarted);
  EXPECT_EQ(test::read_file(app), kElf);
  EXPECT_EQ(fake.restarts, 1);
  EXPECT_FALSE(postponed.has_value());
}

// A bad signature fails before any question is put (0 dialogs), while a bad payload fails after
// the user has agreed (1 dialog); in both cases the postponed version, the installed file and the
// restart count stay as they were.
TEST_F(Cycle, FailuresEndTheCycleAndKeepThePostponedVersion) {
  postponed = "0.3.9";
  struct Case {
    const char* what;
    std::string package, signed_package;
    std::optional<bool> answer;
    std::string message;
    std::size_t dialogs;
  };
  const std::vector<Case> cases = {
      {"bad signature", kElf, "something else", true, "The signature verification failed", 0},
      {"bad payload", "MZ not an executable", "", true, "invalid updater binary format", 1},
  };
  for (const auto& c : cases) {
    fake.dialogs.clear();
    fake.answer = c.answer;
    offer("0.4.0", c.package, c.signed_package);
    const auto result = update_check_once(context, postponed);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.message) << c.what;
    EXPECT_EQ(fake.dialogs.size(), c.dialogs) << c.what;
    EXPECT_EQ(postponed, "0.3.9");
    EXPECT_EQ(read_file(app), "old version");
    EXPECT_EQ(fake.restarts, 0);
  }
}

TEST_F(Cycle, UnansweredPromptEndsTheThread) {
  fake.answer = std::nullopt;
  offer("0.4.0", kElf);
  // With no answer, the cycle ends as no_answer and nothing is postponed.
  EXPECT_EQ(update_check_once(context, postponed), CycleEnd::no_answer);
  EXPECT_FALSE(postponed.has_value());
}

TEST_F(Cycle, ScheduleAndErrorLines) {
  // A plain http endpoint is refused before any request is made; the sleep hook returns false on
  // its fourth call, which ends the loop. That gives a 20 s first wait and then 21600 s (6 h)
  // pauses, with one error line after each of the three waits that were allowed to continue.
  context.endpoint = *parse_absolute_url("http://127.0.0.1:1/app/x/update");
  std::vector<long long> sleeps;
  std::vector<std::string> lines;
  UpdateLoopHooks hooks{[&](std::chrono::seconds s) {
                          sleeps.push_back(s.count());
                          return sleeps.size() < 4;
                        },
                        [&](const std::string& line) { lines.push_back(line); }};
  run_update_checks(context, hooks);
  EXPECT_EQ(sleeps, (std::vector<long long>{20, 21600, 21600, 21600}));
  const std::string line = "update check: The configured updater endpoint must use a secure protocol like `https`.\n";
  EXPECT_EQ(lines, (std::vector<std::string>{line, line, line}));
  EXPECT_TRUE(server.requests().empty());

  // After a confirmed installation the thread runs no further cycle.
  context.endpoint = *parse_absolute_url(server.https(kPath));
  fake.answer = true;
  offer("0.4.0", kElf);
  sleeps.clear();
  lines.clear();
  run_update_checks(context, hooks);
  EXPECT_EQ(fake.restarts, 1);
  EXPECT_TRUE(lines.empty());
  ASSERT_EQ(sleeps.size(), 4u);
  EXPECT_EQ(sleeps[1], sleeps[2]);  // parked in long sleeps, never the 6-hour pause
  EXPECT_GT(sleeps[1], 21600);
  EXPECT_EQ(package_requests(), 1);
}

TEST(MonotonicSleep, InterruptedSleepLastsItsFullLength) {
  struct sigaction action {};
  // A handler installed without SA_RESTART makes the sleep see EINTR; the captureless lambda
  // converts to a plain function pointer.
  action.sa_handler = [](int) {};
  ::sigaction(SIGUSR1, &action, nullptr);  // no SA_RESTART: the sleep sees EINTR
  const pthread_t sleeper = pthread_self();
  std::atomic<bool> stop{false};
  // The signal is sent every 50 ms to the test's own thread, so the one-second sleep is
  // interrupted many times and must still last its full length.
  std::thread interrupter([&] {
    while (!stop) {
      pthread_kill(sleeper, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(monotonic_sleep(std::chrono::seconds(1)));
  const auto slept = std::chrono::steady_clock::now() - start;
  stop = true;
  interrupter.join();
  EXPECT_GE(slept, std::chrono::seconds(1));
  // A zero-length sleep also reports success.
  EXPECT_TRUE(monotonic_sleep(std::chrono::seconds(0)));
}

}  // namespace
}  // namespace orvane::update
