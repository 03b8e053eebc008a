// The program's limit on open descriptors. The programs it starts get the
// limit it was started with back (start.hpp).
#pragma once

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

}  // namespace orvane::base
