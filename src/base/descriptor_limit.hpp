// The program's limit on open descriptors, and starting other programs
// under the limit the program itself was started with.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cerrno>

namespace orvane::base {

// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard
// limit and remembers the soft limit the program was started with. Called
// once at start-up, before any thread exists. A failure leaves the limit
// as it was.
void raise_descriptor_limit();

// The soft limit the program was started with: what every program it
// starts gets back. The current soft limit when it was never raised.
rlim_t original_descriptor_limit();

// The program's own soft limit now.
rlim_t descriptor_limit();

// True for the errors that say a descriptor could not be had: the
// program's limit (EMFILE) or the system's (ENFILE).
inline bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

// posix_spawn (posix_spawnp with `search_path`) with the same arguments,
// except that the program runs under the soft limit the program was
// started with (see the source for how). The answer is posix_spawn's.
int start_program(pid_t* pid, const char* program, const posix_spawn_file_actions_t* actions,
                  const posix_spawnattr_t* attr, char* const argv[], char* const envp[], bool search_path);

}  // namespace orvane::base
