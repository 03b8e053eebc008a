// The desktop's opener: what shows an address, a file or a folder in the
// user's default application.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane::base {

// Hands `target` (an address, or a file or folder's path) to the desktop's
// opener, looked up on PATH, without waiting for it (start_unwaited). The
// errno of a failed start (ENOENT: no opener here); EPERM for a mailto
// address that asks for files (mailto_attaches_files), which is never
// handed on.
std::expected<void, int> open_on_desktop(const std::string& target);

// Whether `target` is a mailto address with a member that asks the mail
// program to attach files ("attach", "attachment" and the like, in any
// case). The address is read as leniently as any mail program might read
// it: decoded until no escape is left, split at "&", ";", "?", "#" and
// line ends, each name trimmed of blanks.
bool mailto_attaches_files(std::string_view target);

}  // namespace orvane::base
