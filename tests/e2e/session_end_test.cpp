// The session's end in the real program under Xvfb: SIGTERM, SIGINT and
// SIGHUP close the window as the user would, at once even while a download
// hangs on the blocking pool or a modal question of the program is shown,
// and the program ends with status 0 without leaving any of the web
// engine's processes behind. The web engine's processes end at the close
// even while a file call of the page is held by the kernel on a hung
// mount, and when the X server goes; a window destroyed from outside
// ends the program cleanly. A file the page is writing at the close is
// written whole; a write not yet begun never starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "blocking_mount.hpp"
#include "eventually.hpp"
#include "own_display.hpp"
#include "program.hpp"
#include "screen.hpp"
#include "site_server.hpp"
#include "x_screen.hpp"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kOrigin = "http://127.0.0.1:" + std::to_string(OV_E2E_PORT);

bool runs(const std::vector<Seen>& processes, const std::string& program) {
  for (const Seen& p : processes)
    if (p.program == program) return true;
  return false;
}

// The programs of `processes` still running after at most `limit`.
std::vector<std::string> left_running(const std::vector<Seen>& processes, std::chrono::seconds limit) {
  std::vector<std::string> left;
  ov_test::eventually(
      [&] {
        left.clear();
        for (const Seen& p : processes)
          if (running(p)) left.push_back(p.program + " " + std::to_string(p.pid));
        return left.empty();
      },
      limit, 100ms);
  return left;
}

bool window_shown(const Program& program, std::chrono::seconds limit) {
  return ov_test::eventually([&] { return count_window_pixels(program, {}).has_value(); }, limit, 100ms);
}

// Presses a key on the window now and then until the dialog probe logs
// the program's question about a page that stopped answering.
bool asked(const Program& program, const std::string& probe_log, std::chrono::seconds limit) {
  return ov_test::eventually(
      [&] {
        if (read_file(probe_log).find(R"("event":"shown")") != std::string::npos) return true;
        press(program, "a");
        return false;
      },
      limit, 300ms);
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

// How the window goes.
enum class Close { user, signal, destroyed };

void close_program(const Program& program, Close how) {
  switch (how) {
    case Close::user:
      ASSERT_TRUE(x_close_window(program.pid()));
      break;
    case Close::signal:
      ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
      break;
    case Close::destroyed:
      ASSERT_TRUE(x_destroy_window(program.pid()));
      break;
  }
}

// Opens the share's gate as it goes: whatever happens, the share answers
// before the program is reaped, which cannot end while its call is held.
struct OpenGate {
  BlockingMount& share;
  ~OpenGate() { share.gate(true); }
};

// The page's first call after its load.
std::string page_calling(const std::string& command, const json& args) {
  return "<!doctype html><meta charset=utf-8><title>site</title><script>"
         "addEventListener('load', () => window.__OV_INTERNALS__.invoke(" +
         json(command).dump() + ", " + args.dump() + "))</script>";
}

TEST(WindowClose, TheWebEngineEndsWhileAFileCallIsHeldByTheKernel) {
  if (backend() != Backend::x11) GTEST_SKIP() << "the window is closed through X";
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no hung mount can be made here: /dev/fuse is missing or closed to this user (FUSE)";
  // Where the call waits: a file command of the page, or the file chooser
  // of the open dialog looking into the share (on its own, topmost, window:
  // the main window goes by the signal).
  enum class Call { file, chooser };
  const struct {
    const char* name;
    Call call;
    Close how;
  } cases[] = {{"a file call, closed by the user", Call::file, Close::user},
               {"a file call, ended by SIGTERM", Call::file, Close::signal},
               {"a file call, the window destroyed from outside", Call::file, Close::destroyed},
               {"the chooser, ended by SIGTERM", Call::chooser, Close::signal}};
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    const std::string files = sandbox.root() + "/files";
    // A hard mount: the file call stays in the kernel even once its thread
    // is killed, until the share answers.
    BlockingMount share(files + "/share", true);
    if (!share.mounted()) GTEST_SKIP() << "the FUSE mount could not be made here (" << share.path() << ")";
    remember_folders(sandbox.data_home(), {files, share.path()});
    if (c.call == Call::file) {
      server.page("/chat", page_calling("plugin:fs|stat", {{"path", share.path() + "/gone"}}));
    } else {
      server.page("/chat", page_calling("plugin:dialog|open",
                                        {{"options", {{"directory", true}, {"defaultPath", share.path()}}}}));
    }
    Program program(OV_E2E_PROGRAM, sandbox);
    OpenGate open_at_end{share};
    const std::string held = share.next_event(60s);
    ASSERT_TRUE(held.starts_with("lookup ")) << held << program.stderr_text();
    ASSERT_TRUE(window_shown(program, 30s)) << program.stderr_text();
    const std::vector<Seen> engine = processes_below(program.pid());
    ASSERT_TRUE(runs(engine, "WebKitWebProcess") && runs(engine, "WebKitNetworkProcess"))
        << "the web engine's processes are not there";

    close_program(program, c.how);
    // Processes left behind would stay for as long as the share hangs,
    // which is until the end of the case.
    EXPECT_EQ(left_running(engine, 15s), std::vector<std::string>{}) << program.stderr_text();
    // The program itself cannot end while the kernel holds its call (this
    // is what the test is about), and ends as soon as the share lets the
    // call go.
    EXPECT_FALSE(program.wait_exit(0s)) << "the file call was not held";
    share.gate(true);
    EXPECT_EQ(program.wait_exit(15s), 0) << program.stderr_text();
  }
}

// The X server goes while a file call of the page is held by the kernel:
// GDK ends the program at once, and the web engine's processes go before.
TEST(WindowClose, TheWebEngineEndsWithTheDisplay) {
  if (backend() != Backend::x11) GTEST_SKIP() << "the display is an X server";
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no hung mount can be made here: /dev/fuse is missing or closed to this user (FUSE)";
  OwnDisplay display;
  ASSERT_TRUE(display.running()) << "Xvfb did not start";
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy";
  Sandbox sandbox;
  const std::string files = sandbox.root() + "/files";
  BlockingMount share(files + "/share", true);
  if (!share.mounted()) GTEST_SKIP() << "the FUSE mount could not be made here (" << share.path() << ")";
  remember_folders(sandbox.data_home(), {files, share.path()});
  server.page("/chat", page_calling("plugin:fs|stat", {{"path", share.path() + "/gone"}}));
  Program program(OV_E2E_PROGRAM, sandbox, {{"DISPLAY", display.name()}});
  OpenGate open_at_end{share};
  const std::string held = share.next_event(60s);
  ASSERT_TRUE(held.starts_with("lookup ")) << held << program.stderr_text();
  std::vector<Seen> engine;
  ASSERT_TRUE(ov_test::eventually(
      [&] {
        engine = processes_below(program.pid());
        return runs(engine, "WebKitWebProcess") && runs(engine, "WebKitNetworkProcess");
      },
      30s, 100ms))
      << "the web engine's processes are not there";

  display.stop();
  EXPECT_EQ(left_running(engine, 15s), std::vector<std::string>{}) << program.stderr_text();
  EXPECT_FALSE(program.wait_exit(0s)) << "the file call was not held\n" << program.stderr_text();
  share.gate(true);
  EXPECT_TRUE(program.wait_exit(15s)) << program.stderr_text();
}

// GLib's warnings and criticals, and GTK's and GDK's, in a program's
// standard error.
std::vector<std::string> glib_complaints(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    for (const char* mark : {"-WARNING **", "-CRITICAL **", "unexpectedly destroyed"})
      if (line.find(mark) != std::string::npos) {
        found.push_back(line);
        break;
      }
  return found;
}

TEST(WindowClose, AWindowDestroyedFromOutsideEndsTheProgramCleanly) {
  if (backend() != Backend::x11) GTEST_SKIP() << "the window is destroyed through X";
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy";
  server.page("/chat", "<!doctype html><meta charset=utf-8><title>site</title><p>site");
  Sandbox sandbox;
  Program program(OV_E2E_PROGRAM, sandbox);
  ASSERT_TRUE(window_shown(program, 30s)) << program.stderr_text();
  ASSERT_TRUE(server.wait_for_get("/chat")) << program.stderr_text();
  const std::vector<Seen> engine = processes_below(program.pid());

  ASSERT_TRUE(x_destroy_window(program.pid()));
  EXPECT_EQ(program.wait_exit(15s), 0) << program.stderr_text();
  EXPECT_EQ(glib_complaints(program.stderr_text()), std::vector<std::string>{}) << program.stderr_text();
  EXPECT_EQ(left_running(engine, 15s), std::vector<std::string>{});
}

// The bytes the write pages below write: a pattern that no stretch of
// another part repeats, so that a file cut short or patched together
// tells.
std::uint8_t pattern_byte(std::size_t i) { return static_cast<std::uint8_t>(i * 7 + (i >> 12)); }

const char* kPatternScript =
    "const pattern = (size) => {"
    "  const data = new Uint8Array(size);"
    "  for (let i = 0; i < size; ++i) data[i] = (i * 7 + Math.floor(i / 4096)) & 255;"
    "  return data }";

// Where `path` first differs from the pattern of `size` bytes; nullopt when
// it holds exactly that.
std::optional<std::string> differs_from_pattern(const std::string& path, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() != size) return "the file holds " + std::to_string(data.size()) + " bytes of " + std::to_string(size);
  for (std::size_t i = 0; i < size; ++i)
    if (static_cast<std::uint8_t>(data[i]) != pattern_byte(i)) return "byte " + std::to_string(i) + " differs";
  return std::nullopt;
}

// Waits until the file at `path` no longer holds `old` bytes: the write has
// begun (it truncates the file first).
bool write_begun(const std::string& path, off_t old, std::chrono::seconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size != old) return true;
  }
  return false;
}

TEST(WindowClose, AFileBeingWrittenAtTheCloseIsWrittenWhole) {
  if (backend() != Backend::x11) GTEST_SKIP() << "the window is closed through X";
  constexpr std::size_t kSize = 96u << 20;
  const std::string old_content(4096, 'o');
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy";
  for (Close how : {Close::signal, Close::user}) {
    SCOPED_TRACE(how == Close::signal ? "SIGTERM" : "the user's close");
    Sandbox sandbox;
    const std::string folder = sandbox.root() + "/files";
    std::filesystem::create_directories(folder);
    const std::string target = folder + "/document.bin";
    std::ofstream(target, std::ios::binary) << old_content;
    remember_folders(sandbox.data_home(), {folder});
    server.page("/chat", std::string("<!doctype html><meta charset=utf-8><title>site</title><script>") +
                             kPatternScript + "\naddEventListener('load', () => window.__OV__.fs.writeFile(" +
                             json(target).dump() + ", pattern(" + std::to_string(kSize) + ")))</script>");
    Program program(OV_E2E_PROGRAM, sandbox);
    ASSERT_TRUE(write_begun(target, static_cast<off_t>(old_content.size()), 120s)) << program.stderr_text();
    close_program(program, how);
    EXPECT_EQ(program.wait_exit(30s), 0) << program.stderr_text();
    EXPECT_EQ(differs_from_pattern(target, kSize), std::nullopt) << program.stderr_text();
  }
}

// A write that waits for its turn behind a file call held by a hung share
// has not begun at the close: when the share lets the held call go while
// the program ends, the write still never starts.
TEST(WindowClose, AWriteNotBegunAtTheCloseNeverStarts) {
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no hung mount can be made here: /dev/fuse is missing or closed to this user (FUSE)";
  SiteServer server(OV_E2E_PORT);
  ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy";
  Sandbox sandbox;
  const std::string files = sandbox.root() + "/files";
  BlockingMount share(files + "/share");
  if (!share.mounted()) GTEST_SKIP() << "the FUSE mount could not be made here (" << share.path() << ")";
  const std::string target = files + "/document.txt";
  std::ofstream(target, std::ios::binary) << "the user's words";
  remember_folders(sandbox.data_home(), {files, share.path()});
  // The stat takes its turn and holds the write, which follows it.
  server.page("/chat",
              "<!doctype html><meta charset=utf-8><title>site</title><script>"
              "addEventListener('load', () => {"
              "  window.__OV__.fs.stat(" +
                  json(share.path() + "/gone").dump() +
                  ").catch(() => {});"
                  "  window.__OV__.fs.writeTextFile(" +
                  json(target).dump() +
                  ", 'the page words')"
                  "})</script>");
  Program program(OV_E2E_PROGRAM, sandbox);
  OpenGate open_at_end{share};
  const std::string held = share.next_event(60s);
  ASSERT_TRUE(held.starts_with("lookup ")) << held << program.stderr_text();
  // Time for the write's request to reach the program and queue there.
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  // The program waits for the held call: the share lets it go then.
  std::this_thread::sleep_for(1s);
  share.gate(true);
  EXPECT_EQ(program.wait_exit(30s), 0) << program.stderr_text();
  EXPECT_EQ(read_file(target), "the user's words");
}

}  // namespace
}  // namespace orvane::e2e
