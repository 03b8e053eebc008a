// Running a started program to its end: the one way the program waits for
// a child. Its output is read while it runs and kept as a bounded tail; an
// optional deadline ends it (its whole process group when it leads one);
// it is reaped by its pid, never by waitpid(-1). A program started to run
// on by itself is left to a thread that reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "start.hpp"
#include "unique_fd.hpp"

namespace orvane::base {

// How much of each output stream a run keeps unless told otherwise.
inline constexpr std::size_t kKeptOutputBytes = 64 * 1024;

struct ChildOptions {
  // The child's standard output and error (its descriptors 1 and 2) are
  // pipes the run reads, in place of what the spec's map gives them; else
  // the map's descriptors are the child's and nothing is read.
  bool capture_output = true;
  // > 0: only the last this many bytes of each output stream are kept;
  // 0: all of it.
  std::size_t kept_tail = kKeptOutputBytes;
  // The child leads a process group of its own, which a GroupGuard ends
  // should the program die while the child runs.
  bool guarded = false;
  // Starts the child; start_program when empty. For a caller that keeps
  // the pid somewhere as the child starts.
  std::function<std::expected<pid_t, int>(const StartSpec&)> start;
  // Called once the run is over, before the child is reaped: until then
  // its pid, and the number of its group, still name it.
  std::function<void(pid_t)> before_reap;
};

// How a child ended and what it wrote.
struct ChildEnd {
  int exit_code = -1;  // its exit status; -1 when a signal ended it
  int signal = 0;      // the signal that ended it; 0 when it exited
  std::string out;     // the kept tail of its standard output (empty when not captured)
  std::string err;     // the kept tail of its standard error
};

// A started child, until it has been waited for. One that is dropped
// unwaited is killed and reaped.
class Child {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the program of `spec` as `options` say; the errno of a failed
  // start. A process group of its own (spec.new_process_group) is what a
  // deadline ends.
  static std::expected<Child, int> start(StartSpec spec, ChildOptions options = {});

  // Moved, not copied; the one moved from holds no child.
  Child(Child&& other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }

  // Reads the output until the child has ended and both pipes are at
  // their end, and reaps it. Output from a descendant that holds a pipe
  // open is read for a short grace after the child's end only. Without a
  // deadline the child has all the time it takes (a password prompt).
  // Past the deadline, or should the wait itself fail, the child (its
  // group when it leads one) is killed and reaped, and the error is
  // ETIMEDOUT or the failed call's errno. A child that outlives its kill
  // is left to a thread that reaps it. Once only; ECHILD after.
  std::expected<ChildEnd, int> wait(std::optional<Clock::time_point> deadline = std::nullopt);

 private:
  explicit Child(ChildOptions options);
  void kill_and_reap();
  void end_run();

  ChildOptions options_;
  pid_t pid_ = -1;
  bool own_group_ = false;
  UniqueFd pidfd_;
  UniqueFd out_;  // our ends of the output pipes, when captured
  UniqueFd err_;
  std::optional<GroupGuard> guard_;
};

// Starts argv[0] (looked up on PATH when `search_path`) with its three
// standard streams on the null device, and does not wait for it: a thread
// of its own reaps it once it ends (when no thread can be had, the ended
// program stays a zombie until the program ends). The errno of a failed
// start.
std::expected<void, int> start_unwaited(std::vector<std::string> argv, bool search_path);

}  // namespace orvane::base
