/*
 * Starts builds of the program inside a per-test folder and watches them and their descendant
 * processes through /proc. A Sandbox makes that folder with home, data and bin subfolders and a
 * recording xdg-open script. Each Program copies the test's environment, points it at the folder,
 * and starts the program in a process group of its own with its output going to files. On
 * destruction it stops that group unless wait_exit has already reaped the program. descendants,
 * processes_below and running read parent ids and start times from /proc/<pid>/stat, so a later
 * check can tell whether a process seen earlier still lives.
 */
#include "program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "eventually.hpp"

extern char** environ;

namespace orvane::e2e {

namespace {

// Read by each Program constructor, so a change only affects programs started after it.
Backend the_backend = Backend::x11;
}  // namespace

Backend backend() { return the_backend; }
void use_backend(Backend backend) { the_backend = backend; }

// A file that cannot be opened reads as an empty string, which the /proc parsers treat as a
// process that is gone.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search resumes past the inserted value, so a value that contains name is not replaced again:
// name "X" and value "XX" turn "aXb" into "aXXb" and the loop stops.
std::string substitute(std::string text, const std::string& name, const std::string& value) {
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
    text.replace(at, name.size(), value);
  return text;
}

// Builds a parent-to-children map from every numeric /proc entry, then walks it from root with a
// stack. The result is depth-first and excludes root itself; entries whose stat cannot be read are
// skipped.
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file("/proc/" + name + "/stat");
    // The command name in parentheses may itself hold ')' or spaces, so parsing starts from the
    // last ')'. ") S " follows it, so close + 4 is the first digit of the parent id: "12 (a) b) S
    // 7 ..." gives 7.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    children[std::stoi(stat.substr(close + 4))].push_back(std::stoi(name));
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t at = todo.back();
    todo.pop_back();
    for (pid_t child : children[at]) {
      out.push_back(child);
      todo.push_back(child);
    }
  }
  return out;
}

// Polls every 100 ms and answers false if the line never appears.
bool chooser_holds_its_pick(const std::string& log) {
  return ov_test::eventually([&] { return read_file(log).find("{\"event\":\"chooser\"}") != std::string::npos; },
                             std::chrono::seconds(30), std::chrono::milliseconds(100));
}

void remember_folders(const std::string& data_home, const std::vector<std::string>& folders) {
  auto put = [](std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  std::string data;
  std::vector<std::string> allowed;
  for (const auto& folder : folders) {
    allowed.push_back(folder);
    allowed.push_back(folder + "/*");
  }
  put(data, allowed.size());
  for (auto& a : allowed) {
    put(data, a.size());
    data += a;
  }
  put(data, 0);
  std::filesystem::create_directories(data_home + "/com.orvane.app");
  std::ofstream(data_home + "/com.orvane.app/.persisted-scope", std::ios::binary) << data;
}

int run_to_end(const std::vector<std::string>& argv, const std::string& out) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // When out is /dev/null, errors go there too rather than to a file named /dev/null.err.
  posix_spawn_file_actions_addopen(&actions, 2, (out == "/dev/null" ? out : out + ".err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // Retries a wait that a signal interrupted; a program ended by a signal answers -1, like one
  // that never started.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Sandbox::Sandbox() {
  std::filesystem::create_directories(root_ + "/home");
  std::filesystem::create_directories(root_ + "/data");
  std::filesystem::create_directories(root_ + "/bin");
  // The script appends its first argument to opened.log under the root. owner_all makes it
  // executable, and each Program puts bin first on PATH so the program finds this opener.
  std::ofstream opener(root_ + "/bin/xdg-open");
  opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << root_ << "/opened.log'\n";
  opener.close();
  std::filesystem::permissions(root_ + "/bin/xdg-open", std::filesystem::perms::owner_all);
}

// Before any call the log does not exist, so read_file gives an empty string and the list is
// empty.
std::vector<std::string> Sandbox::opened() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(root_ + "/opened.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Program::Program(const std::string& exe, const Sandbox& sandbox, std::map<std::string, std::string> env,
                 std::vector<std::string> wrap, std::vector<std::string> extra_args) {
  // The counter keeps the files of several programs in one sandbox apart: the first program writes
  // stdout1, the second stdout2.
  static int serial = 0;
  const std::string tag = std::to_string(++serial);
  out_path_ = sandbox.root() + "/stdout" + tag;
  err_path_ = sandbox.root() + "/stderr" + tag;
  scratch_file_ = sandbox.root() + "/picture" + tag;

  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  all["HOME"] = sandbox.root() + "/home";
  all["XDG_DATA_HOME"] = sandbox.data_home();
  all["PATH"] = sandbox.root() + "/bin:" + (all.contains("PATH") ? all["PATH"] : "/usr/bin:/bin");
  // The caller's variables override those above, HOME and PATH included; the marker value that
  // asks for removal is only dropped after the backend settings, so it can also clear inherited
  // variables.
  for (auto& [k, v] : env) all[k] = v;
  // The backend is chosen for GTK, so that a run never lands on the other
  // display; under Wayland there is no X server to fall back to.
  if (backend() == Backend::wayland) {
    all["GDK_BACKEND"] = "wayland";
    // DISPLAY is removed even when the caller passed one, and GDK_BACKEND is set after the
    // caller's variables, so neither can be overridden.
    all.erase("DISPLAY");
    probe_socket_ = sandbox.root() + "/window" + tag + ".sock";
    all["OV_WINDOW_PROBE_SOCKET"] = probe_socket_;
    const auto modules = all.find("GTK_MODULES");
    // The window probe module goes first; an existing GTK_MODULES list, such as a chooser probe,
    // is kept after a colon unless it holds the removal marker.
    all["GTK_MODULES"] = std::string(OV_E2E_WINDOW_PROBE) +
                         (modules == all.end() || modules->second == "\x01unset" ? "" : ":" + modules->second);
  } else {
    all["GDK_BACKEND"] = "x11";
  }
  for (auto it = all.begin(); it != all.end();) it = it->second == "\x01unset" ? all.erase(it) : std::next(it);
  std::vector<std::string> env_text;
  for (auto& [k, v] : all) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp points into env_text, which has to live until the posix_spawnp call below.
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = wrap;
  args.push_back(exe);
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  // When wrap is given, its first word is the file searched for, and exe becomes one of its
  // arguments.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new group whose id is the child's pid lets the destructor signal the program and its
  // children together with kill(-pid_).
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  // On failure pid_ is -1, so the destructor does nothing.
  if (posix_spawnp(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
  // Skipped once wait_exit has reaped the program, since its pid may then belong to another
  // process.
  if (pid_ > 0 && !status_) {
    // The program and the web engine's processes it started.
    kill(-pid_, SIGTERM);
    // Gives the group five seconds after SIGTERM, then SIGKILL and a blocking wait that reaps the
    // program.
    if (!wait_exit(std::chrono::seconds(5))) {
      kill(-pid_, SIGKILL);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }
}

std::optional<int> Program::wait_exit(std::chrono::seconds limit) {
  // The status is cached because a reaped child cannot be waited for again.
  if (status_) return status_;
  // Looks at least once, so a zero limit tells whether it has ended.
  ov_test::eventually(
      [&] {
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
        // A death by signal is reported as 128 plus the signal, as shells do, so SIGTERM gives
        // 143.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      },
      limit, std::chrono::milliseconds(20));
  return status_;
}

std::string Program::stderr_text() const { return read_file(err_path_); }
std::string Program::stdout_text() const { return read_file(out_path_); }

std::optional<std::pair<char, std::string>> state_and_start(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // close + 2 skips ") ", so the first field is the state letter; the fields after the name are
  // split on whitespace.
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> field;
  for (std::string f; fields >> f;) field.push_back(f);
  if (field.size() < 20) return std::nullopt;
  return std::pair{field[0][0], field[19]};  // the third and the 22nd field of the line
}

std::vector<Seen> processes_below(pid_t program) {
  std::vector<Seen> out;
  for (pid_t pid : descendants(program)) {
    std::error_code ec;
    // A link that cannot be read leaves exe empty, and the program name is then empty.
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (auto now = state_and_start(pid)) out.push_back({pid, exe.filename().string(), now->second});
  }
  return out;
}

bool running(const Seen& process) {
  const auto now = state_and_start(process.pid);
  // 'Z' is a zombie and 'X' a dead process; a different start time means the pid now belongs to
  // another process.
  return now && now->first != 'Z' && now->first != 'X' && now->second == process.start;
}

}  // namespace orvane::e2e
