// The web engine's sandbox in the real program under Xvfb: the site's
// pages run confined, and what the site uses still works inside; where
// the sandbox cannot run the program works without it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "eventually.hpp"
#include "own_display.hpp"
#include "program.hpp"
#include "screen.hpp"
#include "site_server.hpp"

// bare_environment walks this list to mark every inherited variable for removal.
extern char** environ;

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Prefix of the single standard error line the program writes when pages run without the sandbox;
// the tests compare it followed by the exact reason.
const char* kOffLine = "The web pages run without the sandbox: ";

// The page's report helper posts {name, value} as JSON to /report on the same site, and the tests
// read the value back with server.report(name). The script comes after body, so elements in body
// exist when it runs.
std::string page(const std::string& script, const std::string& body = "") {
  return "<!doctype html><html><head><meta charset=utf-8><title>site</title></head><body>" + body +
         "<script>\nconst report = (name, value) => fetch('/report', { method: 'POST', body: JSON.stringify({ name, "
         "value }) })\n" +
         script + "</script></body></html>";
}

// An unreadable link, for instance of a process that is gone, comes back as an empty string, which
// the namespace checks test against.
std::string link(pid_t pid, const std::string& name) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/" + name, ec).string();
}

// The value of a line of /proc/<pid>/status ("Seccomp", ...).
std::string status_field(pid_t pid, const std::string& field) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
  return "";
}

// Answers -1 once the process is gone; like state_and_start, it parses from the last ')' because
// the command name may contain one.
pid_t parent_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  char state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// The engine's web process below `root`, once one shows.
pid_t web_process(pid_t root) {
  pid_t found = -1;
  ov_test::eventually(
      [&] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
          const pid_t pid = std::atoi(entry.path().filename().c_str());
          if (pid <= 0 || !link(pid, "exe").ends_with("/WebKitWebProcess")) continue;
          // Walks up the parent chain until init or a vanished ancestor (-1 also ends the loop),
          // so a web process counts when root is any of its ancestors, not only its parent.
          for (pid_t up = pid; up > 1; up = parent_of(up))
            if (up == root) found = pid;
          if (found > 0) return true;
        }
        return false;
      },
      30s, 100ms);
  return found;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) out.push_back(line);
  return out;
}

// A PulseAudio server of the test's own: a null sink, and a sine source as
// the default source, reached through PULSE_SERVER.
class SoundServer {
 public:
  // -n skips the default configuration, so only the three listed modules load. --daemonize=no
  // keeps pid_ the server itself, so the destructor can signal and reap it. HOME and
  // XDG_RUNTIME_DIR under folder keep its state apart from any other sound server of the user.
  explicit SoundServer(const std::string& folder) : socket_(folder + "/pulse.sock") {
    std::filesystem::create_directories(folder + "/run");
    std::vector<std::string> args = {"pulseaudio",
                                     "-n",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--use-pid-file=no",
                                     "-L",
                                     "module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1",
                                     "-L",
                                     "module-null-sink",
                                     "-L",
                                     "module-sine-source"};
    std::vector<std::string> env = {"HOME=" + folder, "XDG_RUNTIME_DIR=" + folder + "/run", "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = folder + "/pulse.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error goes to the same log, which the tests print when the server does not come up.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Waits up to 20 s for the socket to appear; running() then reports whether it did.
    if (pid_ > 0) ov_test::eventually([&] { return std::filesystem::exists(socket_); }, 20s, 50ms);
  }
  // Blocks until the server has exited after SIGTERM.
  ~SoundServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }
  std::string address() const { return "unix:" + socket_; }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

class Sandboxed : public ::testing::Test {
 protected:
  // Every test needs the site server, so a busy port stops the test before any program starts.
  void SetUp() override { ASSERT_TRUE(server.listening()) << "port " << OV_E2E_PORT << " is busy"; }

  // Declared before sandbox, so it is built first; each test's Program is a local of the test body
  // and is destroyed before both.
  SiteServer server{OV_E2E_PORT};
  Sandbox sandbox;
};

TEST_F(Sandboxed, SitePagesRunInTheirOwnNamespacesWithAFilterAndWithoutTheHomeFolder) {
  // The secret lies in the sandbox home. The program's file system view through /proc/<pid>/root
  // shows it, and the web process's view must not.
  const std::string secret = sandbox.root() + "/home/secret.txt";
  std::ofstream(secret) << "not for pages";
  server.page("/chat", page("report('ready', true)"));
  Program program(OV_E2E_PROGRAM, sandbox);
  ASSERT_TRUE(server.report("ready")) << program.stderr_text();
  const pid_t web = web_process(program.pid());
  ASSERT_GT(web, 0);
  for (const char* ns : {"ns/mnt", "ns/pid"}) {
    EXPECT_NE(link(web, ns), "") << ns;
    EXPECT_NE(link(web, ns), link(program.pid(), ns)) << ns;
  }
  // Seccomp 2 is the kernel's filter mode and 0 means none: only the web process carries a filter.
  EXPECT_EQ(status_field(web, "Seccomp"), "2");
  EXPECT_EQ(status_field(program.pid(), "Seccomp"), "0");
  EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(program.pid()) + "/root" + secret));
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(web) + "/root" + secret));
  // With the sandbox on, no line mentioning it is expected.
  EXPECT_TRUE(lines_with(program.stderr_text(), "sandbox").empty()) << program.stderr_text();
}

TEST_F(Sandboxed, WhenTheTrialFailsTheProgramWorksWithoutTheSandboxAfterOneLineSayingWhy) {
  const std::string refusing = sandbox.root() + "/refusing-bwrap";
  std::ofstream(refusing) << "#!/bin/sh\necho 'bwrap: setting up uid map: Permission denied' >&2\nexit 1\n";
  std::filesystem::permissions(refusing, std::filesystem::perms::owner_all);
  // One launcher path that does not exist, and one script that prints a bubblewrap error and exits
  // 1; each must produce its own reason.
  struct Case {
    std::string launcher, reason;
  } cases[] = {
      {sandbox.root() + "/missing/bwrap", "bubblewrap was not found at " + sandbox.root() + "/missing/bwrap"},
      {refusing, "bubblewrap could not make a sandbox here (bwrap: setting up uid map: Permission denied)"},
  };
  int round = 0;
  for (const Case& c : cases) {
    // Each round uses a fresh report name, so a value from the earlier round cannot satisfy this
    // one; the Program is destroyed at the end of each round.
    const std::string name = "works" + std::to_string(++round);
    // path.normalize goes through the program's bridge, so "/a/b" shows that the page still
    // reaches the program; a rejection reports its text instead.
    server.page("/chat", page("window.__OV__.path.normalize('/a/./b').then((v) => report('" + name +
                              "', v), (e) => report('" + name + "', String(e)))"));
    Program program(OV_E2E_PROGRAM, sandbox, {{"OV_TEST_SANDBOX_LAUNCHER", c.launcher}});
    auto works = server.report(name);
    ASSERT_TRUE(works) << program.stderr_text();
    EXPECT_EQ(*works, "/a/b");
    const pid_t web = web_process(program.pid());
    ASSERT_GT(web, 0);
    // Without the sandbox, the web process shares the program's mount namespace and carries no
    // filter.
    EXPECT_EQ(link(web, "ns/mnt"), link(program.pid(), "ns/mnt"));
    EXPECT_EQ(status_field(web, "Seccomp"), "0");
    // wait_exit(0s) looks only once: the program must still be running.
    EXPECT_FALSE(program.wait_exit(0s));
    EXPECT_EQ(lines_with(program.stderr_text(), "sandbox"), std::vector<std::string>{kOffLine + c.reason});
  }
}

TEST_F(Sandboxed, ABusThatCannotBeReachedLeavesTheSandboxOffAfterOneLineInsteadOfEndingTheProgram) {
  const std::string gone = sandbox.root() + "/gone/bus";
  struct Case {
    std::string variable, reason;
  } cases[] = {
      {"AT_SPI_BUS_ADDRESS",
       "the accessibility bus at unix:path=" + gone + " cannot be reached (No such file or directory)"},
      {"DBUS_SESSION_BUS_ADDRESS",
       "the session bus at unix:path=" + gone + " cannot be reached (No such file or directory)"},
  };
  int round = 0;
  for (const Case& c : cases) {
    const std::string name = "bus" + std::to_string(++round);
    server.page("/chat", page("window.__OV__.path.normalize('/a/./b').then((v) => report('" + name +
                              "', v), (e) => report('" + name + "', String(e)))"));
    // The address names a socket in a folder that does not exist, which produces the "No such file
    // or directory" in the expected reason.
    Program program(OV_E2E_PROGRAM, sandbox, {{c.variable, "unix:path=" + gone}});
    auto works = server.report(name);
    ASSERT_TRUE(works) << c.variable << ": " << program.stderr_text();
    EXPECT_EQ(*works, "/a/b");
    // Gives the program a second, so an exit that follows the bus failure shows in the check
    // below.
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(program.wait_exit(0s)) << c.variable << ": " << program.stderr_text();
    EXPECT_EQ(lines_with(program.stderr_text(), "sandbox"), std::vector<std::string>{kOffLine + c.reason});
  }
}

// The program under a bare X session (`env -i` with PATH, DISPLAY, HOME
// and XDG_RUNTIME_DIR, on a display of the test's own): no session bus in
// the environment, so GLib autolaunches one through the display; that bus
// starts the accessibility bus, whose socket is in the runtime folder and
// whose address the display's root window keeps.
class BareXSession : public Sandboxed {
 protected:
  void SetUp() override {
    Sandboxed::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so this one has to check
    // and stop too.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(display.running()) << "Xvfb did not start";
    std::filesystem::create_directory(run);
    // Owner-only, the mode a runtime folder must have.
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    // The autolaunched bus ends with the display, and what it started ends
    // with it: each of them has the run folder in its environment.
    display.stop();
    end_processes_with("XDG_RUNTIME_DIR=" + run, 10s);
  }

  // Only the four variables of a bare session, the rest unset.
  std::map<std::string, std::string> bare_environment() const {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      // Marks each inherited variable with the value the Program constructor drops, so only the
      // variables set below reach the program.
      env[entry.substr(0, entry.find('='))] = "\x01unset";
    }
    env["PATH"] = sandbox.root() + "/bin:/usr/bin:/bin";
    env["DISPLAY"] = display.name();
    env["HOME"] = sandbox.root() + "/home";
    env["XDG_RUNTIME_DIR"] = run;
    // Program sets XDG_DATA_HOME itself; the marker removes it again.
    env["XDG_DATA_HOME"] = "\x01unset";
    return env;
  }

  // What one start of the program showed.
  struct Start {
    std::optional<json> bridge;        // the answer of a bridge call from the site's page
    std::vector<std::string> sandbox;  // the lines on standard error about the sandbox
    std::string seccomp;               // the web process's filter mode
    std::string errors;                // all of standard error
  };

  // Starts the program in the bare session and waits for a bridge call
  // from the site's page, then stops it as a user does: the program
  // alone, not its process group, which holds the bus's launcher too.
  Start start_and_stop(const std::string& name) {
    server.page("/chat", page("window.__OV__.path.normalize('/a/./b').then((v) => report('" + name +
                              "', v), (e) => report('" + name + "', String(e)))"));
    Program program(OV_E2E_PROGRAM, sandbox, bare_environment());
    Start start;
    start.bridge = server.report(name);
    // seccomp stays empty when no web process appears within 30 s.
    if (const pid_t web = web_process(program.pid()); web > 0) start.seccomp = status_field(web, "Seccomp");
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(program.wait_exit(0s)) << "the program ended";
    start.errors = program.stderr_text();
    start.sandbox = lines_with(start.errors, "sandbox");
    // SIGTERM goes to the pid only. Because wait_exit below records the status, the Program
    // destructor does not signal the group, and the bus launcher lives on until TearDown.
    kill(program.pid(), SIGTERM);
    EXPECT_TRUE(program.wait_exit(10s));
    return start;
  }

  OwnDisplay display;
  const std::string run = sandbox.root() + "/run";
};

TEST_F(BareXSession, TheWindowWorksAtEachStartOnceTheAccessibilityBusFolderIsRemovedWithoutTheSandbox) {
  const Start first = start_and_stop("first");
  ASSERT_EQ(first.bridge, json("/a/b")) << first.errors;
  EXPECT_EQ(first.sandbox, std::vector<std::string>{}) << first.errors;
  EXPECT_EQ(first.seccomp, "2");
  // The accessibility bus was started with its socket in the run folder;
  // the folder is cleaned while the display lives on.
  ASSERT_TRUE(std::filesystem::exists(run + "/at-spi")) << first.errors;
  // The display still holds the bus's address, so the later starts find an address whose socket is
  // gone.
  std::filesystem::remove_all(run + "/at-spi");
  for (const char* name : {"second", "third"}) {
    SCOPED_TRACE(name);
    const Start later = start_and_stop(name);
    ASSERT_EQ(later.bridge, json("/a/b")) << later.errors;
    EXPECT_EQ(later.seccomp, "0");
    ASSERT_EQ(later.sandbox.size(), 1u) << later.errors;
    // Only the start and the end of the line are compared; the part between them is not checked.
    const std::string off = std::string(kOffLine) + "the accessibility bus at unix:path=" + run + "/at-spi/";
    EXPECT_EQ(later.sandbox[0].substr(0, off.size()), off);
    EXPECT_TRUE(later.sandbox[0].ends_with(" cannot be reached (No such file or directory)")) << later.sandbox[0];
  }
}

TEST_F(BareXSession, WithTheSessionsBusesInPlaceTheSandboxStaysOnAtEachStart) {
  // The first start autolaunches the session bus and the accessibility
  // bus; the second finds both running and their sockets in place.
  for (const char* name : {"first", "second"}) {
    SCOPED_TRACE(name);
    const Start start = start_and_stop(name);
    ASSERT_EQ(start.bridge, json("/a/b")) << start.errors;
    EXPECT_EQ(start.sandbox, std::vector<std::string>{}) << start.errors;
    EXPECT_EQ(start.seccomp, "2");
  }
  // The accessibility bus's folder is still in the run folder after both starts.
  EXPECT_TRUE(std::filesystem::exists(run + "/at-spi"));
}

TEST_F(Sandboxed, TheEnginesOwnSwitchKeepsTheSandboxOffWithoutALine) {
  server.page("/chat", page("report('ready', true)"));
  Program program(OV_E2E_PROGRAM, sandbox, {{"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"}});
  ASSERT_TRUE(server.report("ready")) << program.stderr_text();
  const pid_t web = web_process(program.pid());
  ASSERT_GT(web, 0);
  EXPECT_EQ(link(web, "ns/mnt"), link(program.pid(), "ns/mnt"));
  // No off-sandbox line is expected: the switch turns the sandbox off without the program
  // reporting it.
  EXPECT_EQ(lines_with(program.stderr_text(), kOffLine), std::vector<std::string>{});
}

TEST_F(Sandboxed, TheSiteGetsALiveMicrophoneTrackWithoutAPrompt) {
  SoundServer sound(sandbox.root() + "/sound");
  ASSERT_TRUE(sound.running()) << read_file(sandbox.root() + "/sound/pulse.log");
  // A rejection reports the error's name instead of the track's details.
  server.page("/chat", page(R"JS(
    navigator.mediaDevices.getUserMedia({ audio: true }).then(
      (stream) => {
        const track = stream.getAudioTracks()[0]
        report('mic', { state: track.readyState, label: track.label, kind: track.kind })
      },
      (e) => report('mic', { error: e.name }))
  )JS"));
  Program program(OV_E2E_PROGRAM, sandbox, {{"PULSE_SERVER", sound.address()}});
  auto mic = server.report("mic");
  ASSERT_TRUE(mic) << program.stderr_text();
  EXPECT_EQ((*mic)["state"], "live") << mic->dump();
  EXPECT_EQ((*mic)["kind"], "audio");
  // value() with a default avoids an exception when no label came back; the label is expected to
  // name the sine source.
  EXPECT_NE((*mic).value("label", "").find("Sine"), std::string::npos) << mic->dump();
  const pid_t web = web_process(program.pid());
  ASSERT_GT(web, 0);
  EXPECT_EQ(status_field(web, "Seccomp"), "2");
}

// Half a second of a 440 Hz tone, 16-bit mono WAV, as a data: address.
std::string tone() {
  const int rate = 22050;
  std::string samples;
  // rate / 2 = 11025 samples, each a 16-bit little-endian value with amplitude 8000, within the
  // 32767 limit.
  for (int i = 0; i < rate / 2; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
    samples.push_back(static_cast<char>(v & 0xff));
    samples.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  // Writes the low `bytes` bytes of v, least significant first.
  auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
  };
  // 44-byte header: RIFF size 36 + data, a 16-byte fmt chunk of format 1, 1 channel, 22050 Hz,
  // 44100 bytes per second, 2-byte blocks, 16 bits, then a data chunk of 22050 bytes, 22094 bytes
  // in all.
  const std::string wav = "RIFF" + le(36 + samples.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                          le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(samples.size(), 4) +
                          samples;
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "data:audio/wav;base64,";
  // Every three bytes become four characters. 22094 = 3 × 7364 + 2, so the last group has two
  // bytes and ends with one '='.
  for (std::size_t i = 0; i < wav.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(wav[i]) << 16;
    if (i + 1 < wav.size()) n |= static_cast<std::uint8_t>(wav[i + 1]) << 8;
    if (i + 2 < wav.size()) n |= static_cast<std::uint8_t>(wav[i + 2]);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < wav.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < wav.size() ? digits[n & 63] : '=';
  }
  return out;
}

TEST_F(Sandboxed, SoundFromAPageReachesTheSoundServer) {
  SoundServer sound(sandbox.root() + "/sound");
  ASSERT_TRUE(sound.running()) << read_file(sandbox.root() + "/sound/pulse.log");
  // The tone loops, so a stream stays open while pactl polls.
  server.page("/chat", page("report('ready', true)", "<audio src='" + tone() + "' autoplay loop></audio>"));
  Program program(OV_E2E_PROGRAM, sandbox, {{"PULSE_SERVER", sound.address()}});
  ASSERT_TRUE(server.report("ready")) << program.stderr_text();
  // A playback stream of the program shows on the server's null sink.
  const std::string streams = sandbox.root() + "/streams";
  // pactl prints one line per playback stream; a successful run whose output file is not empty
  // counts as playing, and its errors go to streams.err.
  const bool playing = ov_test::eventually(
      [&] {
        return run_to_end({"env", "PULSE_SERVER=" + sound.address(), "pactl", "list", "short", "sink-inputs"},
                          streams) == 0 &&
               !read_file(streams).empty();
      },
      30s, 200ms);
  EXPECT_TRUE(playing) << program.stderr_text();
  const pid_t web = web_process(program.pid());
  ASSERT_GT(web, 0);
  EXPECT_EQ(status_field(web, "Seccomp"), "2");
}

TEST_F(Sandboxed, AFileChosenInAFileInputReachesThePagesScript) {
  const std::string chosen = sandbox.root() + "/home/notes.txt";
  std::ofstream(chosen) << "picked by the user";
  // The file input fills the window with a 200px font, so a click at 200, 200 lands on it.
  server.page("/chat", page(R"JS(
    const input = document.getElementById('pick')
    input.onchange = async () => {
      const file = input.files[0]
      report('file', { name: file.name, size: file.size, text: await file.text() })
    }
    report('ready', true)
  )JS",
                            "<input id=pick type=file "
                            "style='position:fixed;left:0;top:0;width:100%;height:100%;font-size:200px'>"));
  const std::string log = sandbox.root() + "/chooser.log";
  // The chooser probe is loaded as a GTK module and told which file to pick and where to log;
  // under Wayland, Program puts the window probe before it.
  Program program(OV_E2E_PROGRAM, sandbox,
                  {{"GTK_MODULES", OV_E2E_CHOOSER_PROBE}, {"OV_CHOOSER_PICK", chosen}, {"OV_CHOOSER_PROBE_LOG", log}});
  ASSERT_TRUE(server.report("ready")) << program.stderr_text();
  std::this_thread::sleep_for(300ms);  // let the window settle before clicking it
  ASSERT_TRUE(click(program, 200, 200));
  ASSERT_TRUE(chooser_holds_its_pick(log)) << "no chooser was shown: " << program.stderr_text();
  // Return accepts the pick, which fires the input's change event.
  ASSERT_TRUE(press(program, "Return"));
  auto file = server.report("file");
  ASSERT_TRUE(file) << program.stderr_text();
  // 18 is the byte length of "picked by the user".
  EXPECT_EQ(*file, (json{{"name", "notes.txt"}, {"size", 18}, {"text", "picked by the user"}}));
  const pid_t web = web_process(program.pid());
  ASSERT_GT(web, 0);
  EXPECT_EQ(status_field(web, "Seccomp"), "2");
}

}  // namespace
}  // namespace orvane::e2e
