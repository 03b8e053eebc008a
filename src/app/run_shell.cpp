// Start-up: the web engine's environment, the sandbox trial, the invoke
// key, the shell and its plugins, the context thread, GTK and the event
// loop.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "atelier.hpp"
#include "config.hpp"
#include "descriptor_limit.hpp"
#include "opener.hpp"
#include "program_path.hpp"
#include "services.hpp"
#include "shell.hpp"
#include "shell_state.hpp"
#include "site_origin.hpp"
#include "start.hpp"
#include "text.hpp"

namespace orvane {

namespace {
void end_the_web_engine();

// How long the close waits for the file commands that have begun.
constexpr std::chrono::milliseconds kFileCommandsBound{10000};
}  // namespace

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  end_the_web_engine();
  std::_Exit(101);
}

namespace {

// The slot the context thread fills; read after the join.
struct ContextSlot {
  std::optional<config::AppContext> context;
  std::optional<std::string> failure;
};

void* build_context_thread(void* data) {
  auto* slot = static_cast<ContextSlot*>(data);
  auto built = config::build_app_context(config::StartPageAssets::embedded(), build_update_key(), atelier_commands());
  if (built) {
    slot->context = std::move(*built);
  } else {
    std::fprintf(stderr, "failed to build the application context: %s\n", built.error().c_str());
    slot->failure = built.error();
  }
  return nullptr;
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

// The path of the program's own executable file. It is read at start-up:
// once an update has renamed the running file away, /proc/self/exe follows
// that (then removed) inode, while the path now holds the new version.
std::optional<std::string> read_executable_path() {
  auto read = base::running_program_path();
  if (!read) return std::nullopt;
  std::string path = std::move(*read);
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted) && ::access(path.c_str(), F_OK) != 0) path.resize(path.size() - kDeleted.size());
  return path;
}

const std::optional<std::string>& executable_path() {
  static const std::optional<std::string> path = read_executable_path();
  return path;
}

// Starts the program again with the same arguments: the AppImage when
// there is one, else the executable file at its path (never the running
// inode, which an update may have replaced).
void start_again() {
  std::vector<std::string> args = own_arguments();
  std::optional<std::string> program;
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage)
    program = appimage;
  else
    program = executable_path();
  if (!program) return;
  if (args.empty()) args.push_back(*program);
  base::StartSpec spec;
  spec.argv = std::move(args);
  spec.program = *program;
  spec.fds = base::inherited_standard_streams();
  (void)base::start_program(spec);
}

// The application context, built on a thread of its own while this one
// waits, on a stack of a fixed 8 MiB: the build gets the same stack
// whatever stack limit the program was started with (which sizes the main
// thread's). It needs far less (about 13 KiB); the thread, its name and
// its failure text are kept as the program's start-up has always had them.
std::shared_ptr<config::AppContext> build_context() {
  ContextSlot slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + base::system_error_text(rc));
  pthread_setname_np(thread, "ov-context");
  if (int jr = pthread_join(thread, nullptr); jr != 0)
    fatal("failed to join the context thread: " + base::system_error_text(jr));
  if (!slot.context) fatal("the generated application context failed during creation");
  return std::make_shared<config::AppContext>(std::move(*slot.context));
}

// The router's, the plugins' and the atelier's shared state, before the
// context exists.
std::unique_ptr<ShellState> assemble_shell(std::unique_ptr<shell::webkit::SandboxTrial> sandbox_trial,
                                           const std::string& key) {
  auto state = std::make_unique<ShellState>();
  state->sandbox_trial = std::move(sandbox_trial);
  state->handle.services = std::make_shared<shell::ShellServices>();
  state->router = std::make_shared<shell::Router>(key, state->handle);
  state->parked = std::make_shared<shell::ParkedReplies>();
  state->opener = open_with_desktop;  // addresses that leave the site
  state->router->set_app_handler(
      [handle = state->handle](shell::Invocation& call) { return atelier_handler(handle, call); });
  return state;
}

// The permission state from the context's manifests, and the router's
// check of every call against it.
void install_access(ShellState& state) {
  state.authority = std::make_shared<shell::AccessAuthority>(state.context->manifests);
  state.router->set_permission_check(
      [authority = state.authority](const std::string& command, const std::string& window, const std::string& webview,
                                    const std::string& caller) -> std::optional<std::string> {
        auto result = authority->check(command, window, webview, caller);
        if (result.allowed) return std::nullopt;
        return result.error_text;
      });
}

// Whether the child `pid` runs a program of the web engine: one of its
// own (WebKitNetworkProcess, WebKitWebProcess, ...), or bubblewrap around
// one of them or around the D-Bus proxy of its sandbox. The atelier's
// confined converters run in bubblewrap too, never around those.
bool runs_the_web_engine(const std::string& pid) {
  std::error_code ec;
  const std::string program = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec).filename().string();
  if (program.starts_with("WebKit")) return true;
  if (program != "bwrap") return false;
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  const std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return command.find("/WebKit") != std::string::npos || command.find("xdg-dbus-proxy") != std::string::npos;
}

// The parent of every process, from /proc.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + pid + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The parent is the second field after the program's name, which ends
    // at the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (fields >> state >> parent) out[std::stoi(pid)] = parent;
  }
  return out;
}

// The program ends, by the window's close or otherwise. The engine keeps
// its network process (and the D-Bus proxy of its sandbox), and the page's
// web process while the window lives, for as long as this process lives,
// with no call to end them: they end as the exit closes their connections
// to this process. But the exit waits for every thread, and one may be
// held by the kernel in a call that does not come back (a file on a
// network share whose server is gone). So they are ended here, each with
// what runs below it, with SIGTERM as at the end of a session.
void end_the_web_engine() {
  const auto parent_of = parents();
  std::vector<pid_t> ending;
  for (const auto& [pid, parent] : parent_of)
    if (parent == getpid() && runs_the_web_engine(std::to_string(pid))) ending.push_back(pid);
  for (std::size_t at = 0; at < ending.size(); ++at)
    for (const auto& [pid, parent] : parent_of)
      if (parent == ending[at]) ending.push_back(pid);
  for (pid_t pid : ending) kill(pid, SIGTERM);
}

// The X server has gone (or the connection to it broke): GDK ends the
// program at once, past the end of run_shell, after the web engine's
// processes have been ended here.
XIOErrorHandler gdk_on_display_lost = nullptr;

int on_display_lost(Display* display) {
  end_the_web_engine();
  return gdk_on_display_lost ? gdk_on_display_lost(display) : 0;
}

void end_the_web_engine_with_the_display() {
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) gdk_on_display_lost = XSetIOErrorHandler(on_display_lost);
}

}  // namespace

void run_shell() {
  executable_path();  // the path the program started from, for a restart
  // Before any thread exists: the limit is the whole process's. Programs
  // the program starts get the original limit back (base::start_program);
  // the web engine starts its own processes, which keep the raised one.
  base::raise_descriptor_limit();
  // The web engine draws without DMA-BUF unless the environment says
  // otherwise; set before any other thread exists, which could read the
  // environment while it changes.
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") && setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1) != 0)
    fatal("failed to set WEBKIT_DISABLE_DMABUF_RENDERER: " + base::system_error_text(errno));

  // Whether the web engine's sandbox can run here: a child process that
  // runs while start-up goes on.
  auto sandbox_trial = std::make_unique<shell::webkit::SandboxTrial>(build_sandbox_launcher());
  // The key every bridge call of this run must carry.
  auto key = shell::make_invoke_key();
  if (!key) fatal("failed to read the system's random source: " + key.error());
  auto state = assemble_shell(std::move(sandbox_trial), *key);
  // The session's end closes the window as the user would; a signal that
  // comes during start-up is answered once the loop runs.
  end_with_the_session(*state);
  state->context = build_context();

  // GTK without an application id (every launch stands alone), then the
  // permission state and the plugins' start-up.
  if (!gtk_init_check(nullptr, nullptr)) fatal("error while running Orvane: cannot open the display");
  end_the_web_engine_with_the_display();
  install_access(*state);
  initialise_plugins(*state);

  // Setup runs at the loop's first event.
  state->setup = base::OwnedSource::idle(
      [&state = *state] {
        if (auto done = setup_shell(state); !done) fatal("Failed to setup app: " + done.error());
        return false;
      },
      G_PRIORITY_HIGH);
  gtk_main();
  // Whatever window is left goes from the screen now: the end below may
  // wait for file commands a few seconds.
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) gtk_widget_hide(GTK_WIDGET(w->data));
  g_list_free(windows);
  gdk_display_flush(gdk_display_get_default());
  atelier::end_running_jobs();
  end_the_web_engine();
  // A file command that has begun ends, so that no file of the user's is
  // left cut short by the exit (a write truncates its file first); those
  // not yet begun never start.
  if (!shell::end_file_commands(kFileCommandsBound))
    std::fprintf(stderr, "file commands still running %lld s after the close; ending all the same\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kFileCommandsBound).count()));
  if (restart_requested()) start_again();
  // Ended at once, without destructors: the update thread and the atelier's
  // jobs may still be running on what they would destroy, and none of them
  // is waited for (their converters have been ended above).
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace orvane
