// The session's end in the real program under Xvfb: SIGTERM, SIGINT and
// SIGHUP close the window as the user would, at once even while a download
// hangs on the blocking pool or a modal question of the program is shown,
// and the program ends with status 0 without leaving any of the web
// engine's processes behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program.hpp"
#include "screen.hpp"
#include "site_server.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kOrigin = "http://127.0.0.1:" + std::to_string(OV_E2E_PORT);

// A process as it was seen: its start time tells it from a later one that
// gets the same number.
struct Seen {
  pid_t pid = -1;
  std::string program;  // the file it runs, without its folder
  std::string start;
};

// The state and the start time of a process from /proc; nullopt once it
// is gone.
std::optional<std::pair<char, std::string>> state_and_start(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> field;
  for (std::string f; fields >> f;) field.push_back(f);
  if (field.size() < 20) return std::nullopt;
  return std::pair{field[0][0], field[19]};  // the third and the 22nd field of the line
}

std::vector<Seen> processes_below(pid_t program) {
  std::vector<Seen> out;
  for (pid_t pid : descendants(program)) {
    auto now = state_and_start(pid);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (now) out.push_back({pid, exe.filename().string(), now->second});
  }
  return out;
}

bool running(const Seen& process) {
  auto now = state_and_start(process.pid);
  return now && now->first != 'Z' && now->first != 'X' && now->second == process.start;
}

bool runs(const std::vector<Seen>& processes, const std::string& program) {
  for (const Seen& p : processes)
    if (p.program == program) return true;
  return false;
}

// The programs of `processes` still running after at most `limit`.
std::vector<std::string> left_running(const std::vector<Seen>& processes, std::chrono::seconds limit) {
  std::vector<std::string> left;
  for (auto until = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(100ms)) {
    left.clear();
    for (const Seen& p : processes)
      if (running(p)) left.push_back(p.program + " " + std::to_string(p.pid));
    if (left.empty() || std::chrono::steady_clock::now() >= until) return left;
  }
}

bool window_shown(const Program& program, std::chrono::seconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms))
    if (count_window_pixels(program, {})) return true;
  return false;
}

// Presses a key on the window now and then until the dialog probe logs
// the program's question about a page that stopped answering.
bool asked(const Program& program, const std::string& probe_log, std::chrono::seconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(300ms)) {
    if (read_file(probe_log).find(R"("event":"shown")") != std::string::npos) return true;
    press(program, "a");
  }
  return false;
}

struct Case {
  const char* name;
  std::vector<int> signals;  // sent together
  // The page stops answering and the program's modal question about it is
  // on screen when the signals come.
  bool question = false;
};

TEST(SessionEnd, EndSignalsCloseTheWindowAndEndTheProgramWithStatusZero) {
  const Case cases[] = {
      {"term", {SIGTERM}},
      {"int", {SIGINT}},
      {"hup", {SIGHUP}},
      {"term-and-int", {SIGTERM, SIGINT}},  // the second comes while the first closes
      {"term-over-question", {SIGTERM}, true},
  };
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    const std::string folder = sandbox.root() + "/files";
    std::filesystem::create_directories(folder);
    remember_folders(sandbox.data_home(), {folder});
    // A download whose server answers only after the program is gone: a
    // pool thread stays busy with it.
    const std::string hang = std::string("/hang-") + c.name;
    server.delay(hang, 90s);
    server.page("/chat",
                "<!doctype html><meta charset=utf-8><title>site</title><script>"
                "window.__OV_INTERNALS__.invoke('atelier_download', { request: JSON.stringify(" +
                    json{{"dir", folder}, {"url", kOrigin + hang}, {"name", "never"}}.dump() + ") })" +
                    (c.question ? "\nsetTimeout(() => { for (;;) {} }, 1000)" : "") + "</script>");
    const std::string probe_log = sandbox.root() + "/probe.log";
    Program program(OV_E2E_PROGRAM, sandbox,
                    {{"GTK_MODULES", OV_E2E_DIALOG_PROBE}, {"OV_DIALOG_PROBE_LOG", probe_log}});
    ASSERT_TRUE(server.wait_for_get(hang)) << program.stderr_text();
    ASSERT_TRUE(window_shown(program, 30s)) << program.stderr_text();
    if (c.question) {
      ASSERT_TRUE(asked(program, probe_log, 60s)) << program.stderr_text();
    }
    const std::vector<Seen> engine = processes_below(program.pid());
    ASSERT_TRUE(runs(engine, "WebKitWebProcess") && runs(engine, "WebKitNetworkProcess"))
        << "the web engine's processes are not there";

    for (int signal : c.signals) ASSERT_EQ(kill(program.pid(), signal), 0);
    EXPECT_EQ(program.wait_exit(15s), 0) << program.stderr_text();
    EXPECT_FALSE(count_window_pixels(program, {})) << "the window is still there";
    EXPECT_EQ(left_running(engine, 20s), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace orvane::e2e
