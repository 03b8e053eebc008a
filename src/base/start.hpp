// Starting other programs: the one way every program the program runs is
// started, with its descriptors, signals, open-file limit, confinement and
// process group set up before the program runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orvane::base {

struct StartSpec {
  std::vector<std::string> argv;  // argv[0] is what the program sees as its name; must not be empty
  std::string program;            // the file to run; empty means argv[0]
  bool search_path = false;       // a name without "/" is looked up on PATH (like posix_spawnp, never via sh)
  std::vector<int> fds;  // the child's descriptor map: child descriptor i gets the caller's fds[i]; -1 leaves i
                         // closed; every descriptor not in the map is closed
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; nullopt: the caller's environment, unchanged
  bool new_process_group = false;               // setpgid(0, 0) in the child
  int working_folder = -1;                      // >= 0: the child's working folder (a descriptor of a folder)
  // A network of the child's own, with nothing in it but a loopback that
  // is down, where the kernel lets a user namespace be made (the child
  // keeps its user and group ids there); else the caller's network.
  bool own_network = false;
  int landlock_ruleset = -1;  // >= 0: prctl(PR_SET_NO_NEW_PRIVS) then landlock_restrict_self(ruleset, 0) in the child
  // > 0: the signal the child gets when the thread that started it ends
  // (the whole program killed included), and the child does not run at all
  // when the program is already gone.
  int parent_death_signal = 0;
  // The child's address space limit in bytes (soft and hard), which the
  // programs it starts inherit; nullopt leaves the caller's.
  std::optional<std::uint64_t> address_space_limit;
  // >= 0: a GroupGuard's report_fd(); the child tells the guard its pid,
  // which names its process group, before it runs the program (with
  // new_process_group).
  int guard_fd = -1;
};

// A small process of the program's own that kills a process group should
// the program die while the group runs: killed with SIGKILL, the program
// cannot end its children's children, which no parent-death signal
// reaches.
//
// The guard shares the program's memory (no copy of it is kept alive)
// but holds no descriptor of the program's except its end of a socket
// pair, whose other end only the program holds (close-on-exec), and it
// runs in a process group of its own. The child started with guard_fd
// sends the guard its pid once it leads its own group, before its exec, so
// nothing the program runs is ever unguarded. stand_down(), also run by
// the destructor, tells the guard the group has been dealt with, closes
// the program's end and waits for the guard to end; should the program die
// before, the guard reads the end of the socket without that word and
// kills the group it was given, then ends.
//
// Call stand_down() before the group's leader is reaped: until then its
// pid, the group's number, cannot be given to another process.
class GroupGuard {
 public:
  static std::expected<GroupGuard, int> start();
  GroupGuard(GroupGuard&& other) noexcept;
  GroupGuard& operator=(GroupGuard&&) = delete;
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;
  ~GroupGuard();

  int report_fd() const { return fd_; }
  void stand_down();

 private:
  GroupGuard(pid_t pid, int fd, void* stack) : pid_(pid), fd_(fd), stack_(stack) {}
  pid_t pid_ = -1;
  int fd_ = -1;
  void* stack_ = nullptr;  // the guard's stack, unmapped once it has been reaped
};

// Starts the program; the child's pid, or the errno of the failed start
// (exactly as posix_spawn reports ENOENT, EACCES, ENOEXEC, ETXTBSY, ...; a
// failed landlock step reports its errno the same way).
//
// Before the program runs, the child, in this order: moves into its
// working folder when one is given; takes the descriptor map and closes
// every other descriptor; sets every signal's disposition
// to the default and empties its signal mask; sets its soft open-file
// limit back to original_descriptor_limit(), and its address space limit
// when one is given; leaves the caller's network when asked; sets its
// parent-death signal when asked, and ends
// when the caller's process is gone by then; restricts itself to the
// Landlock ruleset when one is given; makes its own process group when
// asked, and sends its pid to the guard when one is given. Neither the arguments nor the environment are changed, and
// no shell is involved. The caller waits for the child by its pid.
std::expected<pid_t, int> start_program(const StartSpec& spec);

// A descriptor map that hands the child the caller's own standard input,
// output and error: {0, 1, 2}, with -1 in place of any that is closed.
std::vector<int> inherited_standard_streams();

}  // namespace orvane::base
