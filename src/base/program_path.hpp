// The running program's own path.
#pragma once

#include <expected>
#include <string>

namespace orvane::base {

// The path of the running program's file as the system tells it now
// (/proc/self/exe). Once that file was removed or renamed away, the path
// is the one it had, followed by " (deleted)". The errno of the failed
// read otherwise (ENAMETOOLONG for a path of PATH_MAX bytes or more).
std::expected<std::string, int> running_program_path();

}  // namespace orvane::base
