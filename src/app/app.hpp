// Orvane's program: start-up, site setup, the main window and the
// atelier's command functions.
#pragma once

#include "atelier_commands.hpp"

namespace orvane {

// Runs the program and ends the process: with status 0 once the window
// has closed (after starting the program again when a restart was asked
// for), with status 101 on a failure (see fatal).
[[noreturn]] void run_shell();

}  // namespace orvane
