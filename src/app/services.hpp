// The shell's services: main-thread hand-off, asynchronous message
// dialog, exit and restart.
#pragma once

#include "shell.hpp"

namespace orvane {

// Message dialog, restart, exit and run_on_main for ShellServices; restart
// and exit end the GTK event loop.
void install_services(shell::ShellServices& services);
// Set by restart: the program starts again once the loop has ended.
bool restart_requested();

}  // namespace orvane
