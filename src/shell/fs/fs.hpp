// The "fs" plugin: the file commands, each confined to the file-system
// scope. The public face of fs/.
#pragma once

#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "held_path.hpp"

namespace orvane::shell {

// "plugin:fs|<command>": exists, stat, read_dir, read_file, read_text_file,
// mkdir, remove, write_file, write_text_file, open, write. Confines every
// path to handle.scope(). Every command looks at files on the blocking pool,
// never on the calling thread, in the window's queue: exists, stat, mkdir,
// remove and open run one after the other in their order of arrival, and
// the others start once the earlier ones of these have ended; every reply,
// an argument error included, comes from the pool in that order. A page
// has at most 2,048 commands queued; further ones are refused at once. The
// plugin holds the window's table of open file handles (at most 1,024).
// When the page is replaced (handle.services->pages) its queued commands
// that have not started are dropped without a reply, and its handles are
// closed; the handles also close when the last copy of the handler is
// dropped.
PluginHandler make_fs_plugin(ShellHandle handle);

// A path as every file command holds its own: resolved once into
// descriptors (relative to the working folder, ".." and links resolved
// where they are met) and confined to the scope. nullopt when the scope
// refuses where the path leads, or the text names no entry (empty, or
// holding a NUL byte). Without a descriptor to resolve with, the path is
// held with error EMFILE or ENFILE and nothing else; a path too long for
// the system, with ENAMETOOLONG. Blocking: it looks at the file system.
std::optional<base::HeldPath> hold_path(const FileScope& scope, const std::string& path,
                                        base::LastLink last = base::LastLink::follow);

}  // namespace orvane::shell
