// What the program offers the updater: an asynchronous message dialog and
// a restart.
#pragma once

#include "update.hpp"

namespace orvane {

// The message dialog and the restart, which ends the GTK event loop.
update::UpdateDesktop update_desktop();
// Set by restart: the program starts again once the loop has ended.
bool restart_requested();

}  // namespace orvane
