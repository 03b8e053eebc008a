// The "fs" plugin: the file commands, each confined to the file-system
// scope. The public face of fs/.
#pragma once

#include <chrono>

#include "bridge/bridge.hpp"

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

// The program's close, once its loop has ended: from now on no file command
// of any window starts (those still queued, or handed to the pool and not
// yet begun, never run and never answer), and this waits at most `bound`
// for the ones already running to end. True when none runs any more.
bool end_file_commands(std::chrono::milliseconds bound);

}  // namespace orvane::shell
