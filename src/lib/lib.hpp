// Orvane's program: start-up, site setup, the main window and the
// atelier's command functions.
#pragma once

namespace orvane {

// Runs the program; returns the process's exit status.
int run_shell();

}  // namespace orvane
