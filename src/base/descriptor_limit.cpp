// The program runs with its soft limit on open descriptors raised to the
// hard limit, so that what a page holds cannot leave it without any. The
// programs it starts get the limit it was started with: one that still
// uses select() breaks on a descriptor numbered 1,024 or more.
//
// posix_spawn has no attribute for a limit, and the limit belongs to the
// whole process, so neither lowering it around the start (another thread
// would be refused descriptors meanwhile) nor prlimit() on the started
// child (it may have run its program already) is sound. While the limit is
// raised, a program is therefore started through the system shell, which
// lowers its own soft limit and then replaces itself with the program:
//
//   /bin/sh -c 'ulimit -S -n <original> && exec "$@"' sh <program> <args>
//
// The limit is set in the child before the program runs, in every case.
// The arguments reach the program as they are (they are never shell
// text), under the same descriptors, signal settings and process group
// that the file actions and attributes gave the shell. The program is
// looked up before the start, as posix_spawnp would, so that a missing
// program still fails the start itself with ENOENT or EACCES, and it is
// named to the shell by a path with a slash (never looked up again). Its
// first argument is that path.
#include "descriptor_limit.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvane::base {
namespace {

std::atomic<bool> g_raised{false};
std::atomic<rlim_t> g_original{0};

rlim_t current_soft() {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return RLIM_INFINITY;
  return now.rlim_cur;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The path the program would be started from, or the errno of the start:
// ENOENT when it is nowhere, EACCES when found but not executable.
int locate(const char* program, bool search_path, std::string& found) {
  const std::string name(program);
  if (name.empty()) return ENOENT;
  if (name.find('/') != std::string::npos || !search_path) {
    found = name.find('/') != std::string::npos ? name : "./" + name;
    if (is_executable_file(found)) return 0;
    return ::access(found.c_str(), F_OK) == 0 ? EACCES : ENOENT;
  }
  const char* path_env = std::getenv("PATH");
  const std::string search = path_env ? path_env : "/bin:/usr/bin";
  bool denied = false;
  for (std::size_t at = 0;;) {
    const std::size_t colon = search.find(':', at);
    std::string dir = search.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) {
      found = std::move(candidate);
      return 0;
    }
    if (::access(candidate.c_str(), F_OK) == 0) denied = true;
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return denied ? EACCES : ENOENT;
}

}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (g_raised.load()) return;
  g_original.store(limit.rlim_cur);
  if (limit.rlim_cur == limit.rlim_max) return;
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) g_raised.store(true);
}

rlim_t original_descriptor_limit() { return g_raised.load() ? g_original.load() : current_soft(); }

rlim_t descriptor_limit() { return current_soft(); }

int start_program(pid_t* pid, const char* program, const posix_spawn_file_actions_t* actions,
                  const posix_spawnattr_t* attr, char* const argv[], char* const envp[], bool search_path) {
  const rlim_t original = original_descriptor_limit();
  if (!g_raised.load() || original == current_soft()) {
    return search_path ? ::posix_spawnp(pid, program, actions, attr, argv, envp)
                       : ::posix_spawn(pid, program, actions, attr, argv, envp);
  }
  std::string path;
  if (const int err = locate(program, search_path, path); err != 0) return err;
  const std::string script = "ulimit -S -n " + std::to_string(original) + " && exec \"$@\"";
  std::vector<char*> shell_argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                                   const_cast<char*>(script.c_str()), const_cast<char*>("sh"), path.data()};
  if (argv != nullptr && argv[0] != nullptr)
    for (char* const* arg = argv + 1; *arg != nullptr; ++arg) shell_argv.push_back(*arg);
  shell_argv.push_back(nullptr);
  return ::posix_spawn(pid, "/bin/sh", actions, attr, shell_argv.data(), envp);
}

}  // namespace orvane::base
