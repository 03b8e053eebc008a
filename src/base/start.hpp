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
  int landlock_ruleset = -1;  // >= 0: prctl(PR_SET_NO_NEW_PRIVS) then landlock_restrict_self(ruleset, 0) in the child
  // > 0: the signal the child gets when the thread that started it ends
  // (the whole program killed included), and the child does not run at all
  // when the program is already gone.
  int parent_death_signal = 0;
  // The child's address space limit in bytes (soft and hard), which the
  // programs it starts inherit; nullopt leaves the caller's.
  std::optional<std::uint64_t> address_space_limit;
};

// Starts the program; the child's pid, or the errno of the failed start
// (exactly as posix_spawn reports ENOENT, EACCES, ENOEXEC, ETXTBSY, ...; a
// failed landlock step reports its errno the same way).
//
// Before the program runs, the child, in this order: takes the descriptor
// map and closes every other descriptor; sets every signal's disposition
// to the default and empties its signal mask; sets its soft open-file
// limit back to original_descriptor_limit(), and its address space limit
// when one is given; sets its parent-death signal when asked, and ends
// when the caller's process is gone by then; restricts itself to the
// Landlock ruleset when one is given; makes its own process group when
// asked. Neither the arguments nor the environment are changed, and no
// shell is involved. The caller waits for the child by its pid.
std::expected<pid_t, int> start_program(const StartSpec& spec);

// A descriptor map that hands the child the caller's own standard input,
// output and error: {0, 1, 2}, with -1 in place of any that is closed.
std::vector<int> inherited_standard_streams();

}  // namespace orvane::base
