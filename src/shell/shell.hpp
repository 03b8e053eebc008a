// The window shell's entry header, for the program and the benchmarks: the
// public header of each folder of the shell's core (orvane_shell_core),
// which is free of GTK. Every folder has one public header named after it,
// and the folders use each other in one direction only:
//
//   access/  permission resolution and the call check
//   scope/   the running shell's file-system scope and its persistence
//            (the scope, its resolver and the user's folders are the
//            confine library's, orvane_confine: confine_paths.hpp)
//   bridge/  the plugin interface (bridge.hpp) and, in a second public
//            header for the side that carries the calls (transport.hpp),
//            call decoding, routing, the fallback channel and the call
//            record; and the shell's handle alone in handle.hpp, for
//            the updater. The folder uses scope/.
//   path/    the "path" plugin and the base folders (uses bridge/, scope/)
//   fs/      the "fs" plugin (uses path/, bridge/, scope/)
//   dialog/  the "dialog" plugin and its file chooser request (uses
//            path/, bridge/, scope/)
//
// webkit/ is the GTK and WebKitGTK side (the window, the URI schemes, the
// page scripts, the file chooser, the sandbox trial): a target of its own,
// orvane_shell_webkit, whose public header is webkit_shell.hpp. Nothing
// inside src/shell includes this header.
#pragma once

#include "access/access.hpp"
#include "bridge/bridge.hpp"
#include "bridge/transport.hpp"
#include "dialog/dialog.hpp"
#include "fs/fs.hpp"
#include "path/path.hpp"
#include "scope/scope.hpp"
