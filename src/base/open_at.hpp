// Where an open descriptor is, and opening a path below a held folder
// with the kernel's resolution rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::base {

// Where an open descriptor is: its absolute path with every link resolved,
// read from its link in /proc; nullopt when that cannot be read.
std::optional<std::string> location_of(int fd);

// openat2 with the given resolve flags (RESOLVE_*), the descriptor
// close-on-exec; errno as the call leaves it. Without openat2 (old
// kernels) a resolution that refuses every link is not available
// (ENOSYS); one that only refuses magic links falls back to openat, which
// is sound only for a caller that reads the result's location back from
// the descriptor.
int open_resolved(int dir, const char* path, int flags, std::uint64_t resolve);

}  // namespace orvane::base
