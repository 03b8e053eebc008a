// The desktop's opener: what shows an address, a file or a folder in the
// user's default application.
#pragma once

#include <expected>
#include <string>

namespace orvane::base {

// Hands `target` (an address, or a file or folder's path) to the desktop's
// opener, looked up on PATH, without waiting for it (start_unwaited). The
// errno of a failed start (ENOENT: no opener here).
std::expected<void, int> open_on_desktop(const std::string& target);

}  // namespace orvane::base
