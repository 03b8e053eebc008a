// The sandbox trial with the real bubblewrap and with stand-ins for it:
// what it runs, and the one line it answers when the sandbox cannot run.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "own_display.hpp"
#include "temp_dir.hpp"
#include "webkit_shell.hpp"

namespace orvane::shell::webkit {
namespace {

using namespace std::chrono_literals;
using e2e::OwnDisplay;

// Every test runs with the off switch cleared, the display variables unset and XDG_RUNTIME_DIR
// pointed at an empty folder of its own, so the only buses and displays seen are those the test
// sets up; TearDown puts the saved variables back.
class SandboxTrialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A switch left in the environment would make every trial answer off without running.
    unsetenv(kSandboxOffVariable);
    // Only variables set now are saved; TearDown unsets the whole list first, so one that was
    // unset before the test ends unset again.
    for (const char* name : kVariables)
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    // No display to autolaunch a session bus through, and a runtime
    // folder of the test's own: the buses are only those a test makes.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"}) unsetenv(name);
    // run() lies inside dir_, which already exists, so one create_directory is enough.
    std::filesystem::create_directory(run());
    setenv("XDG_RUNTIME_DIR", run().c_str(), 1);
  }
  void TearDown() override {
    unsetenv(kSandboxOffVariable);
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

  // A stand-in for bubblewrap: a shell script with `body`.
  std::string launcher(const std::string& body) {
    // Every call writes the same path, so a later launcher replaces the earlier one's script.
    const std::string path = dir_ + "/bwrap";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // Executable by the owner, so the trial can run it directly, with the first line choosing
    // /bin/sh.
    chmod(path.c_str(), 0700);
    return path;
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A socket listening at `path` (a leading '@' makes it abstract).
  static int listener(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied into a zero-filled address, so a path that fits
    // keeps its terminating NUL.
    path.copy(where.sun_path, sizeof where.sun_path - 1);
    // A NUL first byte puts the name in Linux's abstract namespace instead of the file system.
    if (path[0] == '@') where.sun_path[0] = '\0';
    // A file path's length counts its NUL and an abstract name's does not; for example
    // "/tmp/a/bus" gives 2 + 10 + 1 = 13 bytes, since sun_path starts 2 bytes in.
    const socklen_t size = offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '@' ? 0 : 1);
    // Nothing ever accepts: a connect still completes into the listen backlog, which is all a
    // reachability check needs.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&where), size) != 0 || listen(fd, 4) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  std::string run() const { return dir_ + "/run"; }

  // Every variable a test sets or SetUp clears; each is unset at TearDown and restored only if it
  // was set at SetUp.
  static constexpr const char* kVariables[] = {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "DISPLAY",
                                               "WAYLAND_DISPLAY",          "GDK_BACKEND",        "XDG_RUNTIME_DIR"};
  ov_test::TempDir temp_{"/tmp"};  // short socket paths whatever TMPDIR is
  const std::string dir_ = temp_.str();
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(SandboxTrialTest, TheRealBubblewrapCanMakeTheEnginesSandboxHere) {
  if (access(kSandboxLauncher, X_OK) != 0 || access(kSandboxBusProxy, X_OK) != 0)
    GTEST_SKIP() << "bubblewrap or xdg-dbus-proxy is not installed";
  SandboxTrial trial;
  const SandboxVerdict verdict = trial.verdict();
  EXPECT_TRUE(verdict.usable) << verdict.reason;
  // A usable verdict carries an empty reason.
  EXPECT_EQ(verdict.reason, "");
}

TEST_F(SandboxTrialTest, AVerdictAskedTwiceAtOnceIsTheSameFinishedVerdict) {
  // A trial that takes a moment: both questions come while it runs.
  SandboxTrial trial(launcher("sleep 0.5; exit 0"));
  std::optional<SandboxVerdict> other;
  // The second question comes from another thread while the first call's trial is still sleeping.
  std::thread asking([&] { other = trial.verdict(); });
  const SandboxVerdict verdict = trial.verdict();
  asking.join();
  ASSERT_TRUE(other);
  EXPECT_TRUE(verdict.usable) << verdict.reason;
  // The other caller must get the finished verdict, not one it saw while the trial still ran.
  EXPECT_TRUE(other->usable) << "an unfinished verdict: '" << other->reason << "'";
  EXPECT_EQ(other->reason, verdict.reason);
}

TEST_F(SandboxTrialTest, RunsTheEnginesNamespacesWithAFilterOnDescriptorThree) {
  const std::string seen = dir_ + "/seen";
  SandboxTrial trial(launcher("echo \"$@\" > '" + seen + "'; wc -c <&3 >> '" + seen + "'"));
  EXPECT_TRUE(trial.verdict().usable);
  const std::string args = read(seen);
  for (const char* flag : {"--unshare-pid", "--unshare-net", "--unshare-uts", "--unshare-ipc", "--proc /proc",
                           "--dev /dev", "--seccomp 3", "-- "})
    EXPECT_NE(args.find(flag), std::string::npos) << flag << " in " << args;
  // wc prints its count on the line after echo's, so this finds that descriptor 3 carried exactly
  // 8 bytes.
  EXPECT_NE(args.find("\n8\n"), std::string::npos) << "one filter instruction of 8 bytes: " << args;
}

TEST_F(SandboxTrialTest, AFailedTrialAnswersOneLineSayingWhy) {
  // Each script fails differently: with several stderr lines, with a plain status, or by a signal
  // it sends itself.
  struct Case {
    const char* body;
    const char* reason;
  } cases[] = {
      {"echo 'bwrap: No permissions to creating new namespace' >&2; echo second line >&2; exit 1",
       "bubblewrap could not make a sandbox here (bwrap: No permissions to creating new namespace)"},
      {"exit 3", "bubblewrap could not make a sandbox here (exit status 3)"},
      {"kill -9 $$", "bubblewrap could not make a sandbox here (signal 9)"},
  };
  for (const Case& c : cases) {
    SandboxTrial trial(launcher(c.body));
    const SandboxVerdict verdict = trial.verdict();
    EXPECT_FALSE(verdict.usable) << c.body;
    // Only the first line of stderr goes into the reason; without stderr it names the exit status
    // or the signal.
    EXPECT_EQ(verdict.reason, c.reason) << c.body;
    // The verdict is kept, so the second call does not run the script again and get another
    // answer.
    EXPECT_EQ(trial.verdict().reason, c.reason) << "a second call answers the same";
  }
}

TEST_F(SandboxTrialTest, MissingProgramsAreNamedWithoutRunningAnything) {
  const std::string ran = dir_ + "/ran";
  const std::string present = launcher("touch '" + ran + "'");
  // Only the launcher's path is given here, and the reason names that path.
  SandboxTrial no_launcher(dir_ + "/none/bwrap");
  EXPECT_FALSE(no_launcher.verdict().usable);
  EXPECT_EQ(no_launcher.verdict().reason, "bubblewrap was not found at " + dir_ + "/none/bwrap");
  // With the launcher present but the proxy missing, the proxy is named; ran stays absent, so the
  // launcher was not run either.
  SandboxTrial no_proxy(present, dir_ + "/none/xdg-dbus-proxy");
  EXPECT_FALSE(no_proxy.verdict().usable);
  EXPECT_EQ(no_proxy.verdict().reason, "xdg-dbus-proxy was not found at " + dir_ + "/none/xdg-dbus-proxy");
  EXPECT_FALSE(std::filesystem::exists(ran));
}

TEST_F(SandboxTrialTest, ATrialThatHangsIsEndedAtTheLimit) {
  SandboxTrial trial(launcher("exec sleep 30"));
  const auto start = std::chrono::steady_clock::now();
  // The limit here is 300 ms, far under the script's 30 s sleep.
  const SandboxVerdict verdict = trial.verdict(300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // a trial left to run would take its 30 s
  EXPECT_FALSE(verdict.usable);
  // The reason names the limit in milliseconds.
  EXPECT_EQ(verdict.reason, "the sandbox trial did not end within 300 ms");
}

TEST_F(SandboxTrialTest, ABusIsReachableWhenItsSocketTakesAConnection) {
  const int listening = listener(dir_ + "/bus");
  ASSERT_GE(listening, 0);
  // Binding and then closing leaves a socket file that refuses connections.
  const int stale = listener(dir_ + "/stale");
  ASSERT_GE(stale, 0);
  close(stale);  // the file stays, nobody listens
  // Cases: a path with extra keys in either order, a "/" escaped as %2f, a missing folder, a ";"
  // list whose first address fails, a stale socket, a path too long for sun_path, and addresses
  // that are not unix paths.
  struct Case {
    std::string address, why;
  } cases[] = {
      {"unix:path=" + dir_ + "/bus", ""},
      {"unix:path=" + dir_ + "/bus,guid=0123456789abcdef", ""},
      {"unix:guid=0123,path=" + dir_ + "%2fbus", ""},
      {"unix:path=" + dir_ + "/gone/bus", "No such file or directory"},
      {"unix:path=" + dir_ + "/gone/bus;unix:path=" + dir_ + "/bus", "No such file or directory"},
      {"unix:path=" + dir_ + "/stale", "Connection refused"},
      {"unix:path=" + std::string(200, 'x'), "the path does not fit a socket address"},
      {"unix:abstract=/ov/nobody/listens", ""},
      {"tcp:host=127.0.0.1,port=1", ""},
      {"", ""},
  };
  // An empty answer means reachable or not checked: the abstract, tcp and empty addresses all give
  // one.
  for (const Case& c : cases) EXPECT_EQ(bus_unreachable(c.address), c.why) << c.address;
  close(listening);
}

TEST_F(SandboxTrialTest, ABusTheProxyCannotReachLeavesTheSandboxOffWithOneLine) {
  const int listening = listener(dir_ + "/bus");
  ASSERT_GE(listening, 0);
  // live has a listener, while gone's folder never exists.
  const std::string live = "unix:path=" + dir_ + "/bus";
  const std::string gone = "unix:path=" + dir_ + "/gone/bus";
  // Without DBUS_SESSION_BUS_ADDRESS the session bus is the runtime
  // folder's "bus" socket, here one that nobody listens on any more.
  const std::string runtime_bus = "unix:path=" + run() + "/bus";
  // With the session variable unset and no runtime socket nothing is checked; unset with a stale
  // runtime socket, that socket is checked and refuses; a set session variable makes the runtime
  // socket irrelevant.
  struct Case {
    const char* session;  // nullptr: unset
    const char* accessibility;
    bool stale_runtime_bus;
    std::string reason;
  } cases[] = {
      {live.c_str(), live.c_str(), false, ""},
      {nullptr, nullptr, false, ""},
      {gone.c_str(), live.c_str(), false,
       "the session bus at " + gone + " cannot be reached (No such file or directory)"},
      {live.c_str(), gone.c_str(), false,
       "the accessibility bus at " + gone + " cannot be reached (No such file or directory)"},
      {nullptr, gone.c_str(), false,
       "the accessibility bus at " + gone + " cannot be reached (No such file or directory)"},
      {nullptr, live.c_str(), true, "the session bus at " + runtime_bus + " cannot be reached (Connection refused)"},
      {live.c_str(), live.c_str(), true, ""},
  };
  for (const Case& c : cases) {
    // Both variables are set or unset anew each case, so no case inherits the previous one's.
    for (auto [name, value] :
         {std::pair{"DBUS_SESSION_BUS_ADDRESS", c.session}, {"AT_SPI_BUS_ADDRESS", c.accessibility}})
      value ? setenv(name, value, 1) : unsetenv(name);
    // Removes the stale socket a previous case may have left, so only cases asking for one have
    // it.
    std::filesystem::remove(run() + "/bus");
    // The listener is closed at once, leaving just its file.
    if (c.stale_runtime_bus) close(listener(run() + "/bus"));
    // The launcher succeeds, so any failed verdict comes from a bus check.
    SandboxTrial trial(launcher("exit 0"));
    const SandboxVerdict verdict = trial.verdict();
    EXPECT_EQ(verdict.usable, c.reason.empty()) << c.reason;
    EXPECT_EQ(verdict.reason, c.reason);
  }
  close(listening);
}

// Sets the property `name` of the root window of the X display `display`
// to `value`, or removes it.
bool set_root_property(const std::string& display, const char* name, const std::optional<std::string>& value) {
  int screen_number = 0;
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> x(xcb_connect(display.c_str(), &screen_number),
                                                                       xcb_disconnect);
  // xcb_connect returns a connection object even on failure, so its error state is what tells.
  if (xcb_connection_has_error(x.get())) return false;
  // The root of the first screen in the setup, not of screen_number.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x.get())).data->root;
  // With only_if_exists 0 the atom is created when the server does not have it yet.
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(x.get(), xcb_intern_atom(x.get(), 0, std::strlen(name), name), nullptr), std::free);
  if (!atom) return false;
  // An engaged value replaces the property as an 8-bit STRING; nullopt deletes it.
  const xcb_void_cookie_t done = value ? xcb_change_property_checked(x.get(), XCB_PROP_MODE_REPLACE, root, atom->atom,
                                                                     XCB_ATOM_STRING, 8, value->size(), value->data())
                                       : xcb_delete_property_checked(x.get(), root, atom->atom);
  // The checked requests let xcb_request_check wait for the server, so a failure shows up here
  // instead of as a later event.
  const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(x.get(), done), std::free);
  return !error;
}

// The accessibility bus's launcher on a session bus: owns org.a11y.Bus and
// answers GetAddress with the address it is given.
class AccessibilityLauncher {
 public:
  // The thread runs serve on a private main context; the constructor blocks until serve has
  // connected and tried to own the name, so serving() is settled on return.
  explicit AccessibilityLauncher(const std::string& bus)
      : context_(g_main_context_new(), g_main_context_unref), thread_([this, bus] { serve(bus); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
  }
  // stopping_ is set under the lock, then the wakeup makes a blocked iteration return so the loop
  // sees it and the thread can be joined.
  ~AccessibilityLauncher() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    g_main_context_wakeup(context_.get());
    thread_.join();
  }
  // Written in serve before started_, under the lock the constructor waited on, so its value is
  // settled once the constructor has returned.
  bool serving() const { return serving_; }
  // Takes effect from the next GetAddress call, which reads answer_ under the same lock.
  void answer(const std::string& address) {
    std::lock_guard lock(mutex_);
    answer_ = address;
  }

 private:
  // Handles every call on the registered object; its interface has only GetAddress, so the reply
  // is always answer_ as one string.
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer self) {
    auto* launcher = static_cast<AccessibilityLauncher*>(self);
    std::lock_guard lock(launcher->mutex_);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", launcher->answer_.c_str()));
  }

  void serve(const std::string& bus) {
    // Made thread-default before the connection is created, so its calls and replies are
    // dispatched on this thread's context.
    g_main_context_push_thread_default(context_.get());
    // Authenticates as a client and registers with the bus, so the connection gets a name of its
    // own and can own org.a11y.Bus.
    g_autoptr(GDBusConnection) connection = g_dbus_connection_new_for_address_sync(
        bus.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    guint object = 0;
    bool owned = false;
    if (connection) {
      g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.a11y.Bus'><method name='GetAddress'><arg type='s' direction='out'/></method>"
          "</interface></node>",
          nullptr);
      // Only method calls are handled; the object has no properties.
      static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
      object = g_dbus_connection_register_object(connection, "/org/a11y/bus", node->interfaces[0], &vtable, this,
                                                 nullptr, nullptr);
      g_autoptr(GVariant) reply =
          g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.a11y.Bus", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 result = 0;
      if (reply) g_variant_get(reply, "(u)", &result);
      owned = object != 0 && result == 1;  // the primary owner
    }
    {
      // started_ and serving_ are published together and the waiting constructor is woken.
      std::lock_guard lock(mutex_);
      serving_ = owned;
      started_ = true;
      changed_.notify_all();
    }
    // stopping_ is checked between iterations; each iteration blocks until an event or the
    // destructor's wakeup.
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
      }
      g_main_context_iteration(context_.get(), TRUE);
    }
    // Unregistering and closing happen on this thread, before the context is popped.
    if (object) g_dbus_connection_unregister_object(connection, object);
    if (connection) g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_main_context_pop_thread_default(context_.get());
  }

  // Declared before thread_, as are the mutex, condition variable, flags and answer_: thread_ is
  // constructed last, so everything serve touches exists when it starts.
  std::unique_ptr<GMainContext, decltype(&g_main_context_unref)> context_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false, serving_ = false, stopping_ = false;
  std::string answer_;
  std::thread thread_;
};

TEST_F(SandboxTrialTest, TheAccessibilityBusIsTheVariablesElseTheRootWindowsElseTheOneTheSessionBusAnswers) {
  OwnDisplay display;
  ASSERT_TRUE(display.running()) << "Xvfb did not start";
  // A private session bus with a daemon of its own.
  g_autoptr(GTestDBus) session = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(session);  // unsets DISPLAY
  // DISPLAY is set again so the trial can read the root window of the Xvfb display.
  setenv("DISPLAY", display.name().c_str(), 1);
  const std::string session_address = g_test_dbus_get_bus_address(session);
  setenv("DBUS_SESSION_BUS_ADDRESS", session_address.c_str(), 1);
  const int listening = listener(dir_ + "/a11y");
  ASSERT_GE(listening, 0);
  const std::string live = "unix:path=" + dir_ + "/a11y";
  auto gone = [&](const char* where) { return "unix:path=" + dir_ + "/gone-" + where + "/bus"; };
  auto off = [](const std::string& address) {
    return "the accessibility bus at " + address + " cannot be reached (No such file or directory)";
  };
  // Before the session bus has the launcher: nothing to check.
  EXPECT_EQ(SandboxTrial(launcher("exit 0")).verdict().reason, "");

  // From here on, org.a11y.Bus on the session bus answers GetAddress with whatever answer() last
  // set.
  AccessibilityLauncher session_launcher(session_address);
  ASSERT_TRUE(session_launcher.serving());
  // The cases show the order: the variable wins over the root window property and the session bus
  // answer, the property wins over the answer, a set WAYLAND_DISPLAY skips the property, and an
  // address with extra keys is checked by its path.
  struct Case {
    std::optional<std::string> variable, root_window, answer;
    const char* wayland;  // WAYLAND_DISPLAY, nullptr: unset
    std::string reason;
  } cases[] = {
      {gone("variable"), live, live, nullptr, off(gone("variable"))},
      {live, gone("root"), gone("answer"), nullptr, ""},
      {std::nullopt, gone("root"), live, nullptr, off(gone("root"))},
      {std::nullopt, live, gone("answer"), nullptr, ""},
      {std::nullopt, std::nullopt, gone("answer"), nullptr, off(gone("answer"))},
      {std::nullopt, std::nullopt, live + ",guid=0123456789abcdef", nullptr, ""},
      // GTK will open the Wayland display: the X root window is not read.
      {std::nullopt, gone("root"), live, "wayland-0", ""},
      {std::nullopt, gone("root"), gone("answer"), "wayland-0", off(gone("answer"))},
  };
  for (const Case& c : cases) {
    c.variable ? setenv("AT_SPI_BUS_ADDRESS", c.variable->c_str(), 1) : unsetenv("AT_SPI_BUS_ADDRESS");
    c.wayland ? setenv("WAYLAND_DISPLAY", c.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
    // nullopt removes the property, so that case sees none.
    ASSERT_TRUE(set_root_property(display.name(), "AT_SPI_BUS", c.root_window));
    session_launcher.answer(c.answer.value_or(""));
    SandboxTrial trial(launcher("exit 0"));
    const SandboxVerdict verdict = trial.verdict();
    EXPECT_EQ(verdict.reason, c.reason) << c.variable.value_or("-") << " " << c.root_window.value_or("-") << " "
                                        << c.answer.value_or("-") << " " << (c.wayland ? c.wayland : "-");
    EXPECT_EQ(verdict.usable, c.reason.empty());
  }
  close(listening);
  // Stops the private bus daemon once all cases are done.
  g_test_dbus_down(session);
}

TEST_F(SandboxTrialTest, TheEnginesOwnSwitchLeavesTheSandboxOffSilentlyWithoutATrial) {
  const std::string ran = dir_ + "/ran";
  setenv(kSandboxOffVariable, "1", 1);
  SandboxTrial trial(launcher("touch '" + ran + "'"));
  const SandboxVerdict verdict = trial.verdict();
  // Off without a reason: the engine's own switch leaves nothing to report.
  EXPECT_FALSE(verdict.usable);
  EXPECT_EQ(verdict.reason, "");
  // ran is absent, so the launcher never ran.
  EXPECT_FALSE(std::filesystem::exists(ran));
}

}  // namespace
}  // namespace orvane::shell::webkit
