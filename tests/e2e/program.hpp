// Runs a build of the program with a throwaway HOME and XDG_DATA_HOME and
// a recording desktop opener ("xdg-open") first on PATH, on the display of
// the test binary's backend.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "temp_dir.hpp"

namespace orvane::e2e {

// The display the programs open: the X server of DISPLAY, or the Wayland
// compositor of WAYLAND_DISPLAY (in XDG_RUNTIME_DIR) with no X server.
enum class Backend { x11, wayland };
Backend backend();
void use_backend(Backend backend);

class Sandbox {
 public:
  Sandbox();
  const std::string& root() const { return root_; }
  std::string data_home() const { return root_ + "/data"; }
  // The addresses the recording opener was given, one per call.
  std::vector<std::string> opened() const;

 private:
  ov_test::TempDir dir_{"/tmp"};  // short socket paths whatever TMPDIR is
  std::string root_ = dir_.str();
};

class Program {
 public:
  // `wrap` is put before the program (for instance "unshare -n ..."),
  // `args` after it.
  Program(const std::string& exe, const Sandbox& sandbox, std::map<std::string, std::string> env = {},
          std::vector<std::string> wrap = {}, std::vector<std::string> args = {});
  ~Program();
  pid_t pid() const { return pid_; }
  // Under Wayland, the socket of the window probe inside the program
  // (probes/window_probe.cpp); empty under X.
  const std::string& probe_socket() const { return probe_socket_; }
  // A file of the program's own in the sandbox, for pictures of its window.
  const std::string& scratch_file() const { return scratch_file_; }
  std::string stderr_text() const;
  std::string stdout_text() const;
  // The exit status once the program ends within `limit`; nullopt otherwise.
  std::optional<int> wait_exit(std::chrono::seconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_path_, err_path_, probe_socket_, scratch_file_;
};

std::string read_file(const std::string& path);

// Runs a program found on PATH to its end, with no input, its output to
// `out` (its errors to `out`.err unless `out` is /dev/null); answers its
// exit status, or -1 when it could not start or did not exit.
int run_to_end(const std::vector<std::string>& argv, const std::string& out = "/dev/null");

// The processes below `root` (children, their children, ...).
std::vector<pid_t> descendants(pid_t root);

// A process as it was seen: its start time tells it from a later one that
// gets the same number.
struct Seen {
  pid_t pid = -1;
  std::string program;  // the file it runs, without its folder
  std::string start;
};

// The state letter and the start time of a process from /proc; nullopt
// once it is gone.
std::optional<std::pair<char, std::string>> state_and_start(pid_t pid);

// The processes below `program` as they are now.
std::vector<Seen> processes_below(pid_t program);

// Whether the process seen still runs (not ended, not a zombie, not
// another with its number).
bool running(const Seen& process);

// `text` with every `name` replaced by `value`.
std::string substitute(std::string text, const std::string& name, const std::string& value);

// Waits (up to 30 s) until the chooser probe (probes/chooser_probe.cpp)
// writes to `log` that a file chooser holds the file it was told to pick.
bool chooser_holds_its_pick(const std::string& log);

// Saves `folders` under `data_home` as the folders the user opened in an
// earlier run, in the program's own format.
void remember_folders(const std::string& data_home, const std::vector<std::string>& folders);

}  // namespace orvane::e2e
