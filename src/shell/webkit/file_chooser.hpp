// The desktop's file chooser for the open dialog, shown asynchronously.
#pragma once

#include "dialog/dialog.hpp"

namespace orvane::shell::webkit {

// A FileChooser over GTK's native file chooser: shown without a parent
// window, it leaves the main loop running and calls `done` from the main
// loop when the user confirms, cancels or closes it. Call it on the main
// thread after GTK is initialised.
FileChooser gtk_file_chooser();

}  // namespace orvane::shell::webkit
