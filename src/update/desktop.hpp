// What the updater asks of the running program: a question to the user
// and a restart.
#pragma once

#include <functional>
#include <string>

namespace orvane::update {

struct UpdateDesktop {
  // Shows a message dialog with a title, a text and two custom buttons on
  // the main thread, without blocking it; `done` receives true for the
  // confirm button, false for the cancel button or a closed dialog. Safe to
  // call from any thread.
  std::function<void(std::string title, std::string text, std::string confirm_label, std::string cancel_label,
                     std::function<void(bool confirmed)> done)>
      message_dialog;
  std::function<void()> restart;  // ends the loop and starts the program again
};

}  // namespace orvane::update
