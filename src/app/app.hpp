// Orvane's program: start-up, site setup, the main window and the
// atelier's command functions.
#pragma once

#include "atelier_commands.hpp"

namespace orvane {

// Runs the program; returns the process's exit status.
int run_shell();

}  // namespace orvane
