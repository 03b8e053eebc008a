// What the window does when the web process behind its page stops
// answering (a script that never ends): once it has not answered for a
// while, the user is asked, in a dialog of the program's own, whether to
// wait or to reload the page. Reload ends the web process, and the
// renderer recovery brings the page back as after a crash.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "gobject_handlers.hpp"
#include "language.hpp"

namespace orvane::shell::webkit {

// The engine's own wait: it reports the web process as not answering once
// a message that expects an answer (a key, a click) has gone unanswered
// this long.
inline constexpr std::chrono::milliseconds kEngineAnswerWait{3000};

// The dialog's texts in one language: the question (also the dialog's
// title), the message below it and the two buttons.
struct UnansweredTexts {
  std::string_view title;
  std::string_view message;
  std::string_view wait;
  std::string_view reload;
};
const UnansweredTexts& unanswered_texts(base::Language language);

class MainWindow;

// The question and its wait for one window. Whatever it holds goes with
// it: the dialog is destroyed and the timer removed.
struct UnansweredQuestion {
  UnansweredQuestion() = default;
  UnansweredQuestion(const UnansweredQuestion&) = delete;
  UnansweredQuestion& operator=(const UnansweredQuestion&) = delete;
  ~UnansweredQuestion() { drop(); }

  // Closes the dialog and stops the wait.
  void drop();

  GtkWidget* dialog = nullptr;                          // shown, or null
  base::OwnedSource timer;                              // the wait before asking
  std::vector<base::SignalConnection> dialog_handlers;  // go before the dialog
};

// Starts watching whether the window's web process answers
// (is-web-process-responsive): once it has not answered for
// options.answer_wait, the dialog. The dialog closes by itself when the
// page answers again; Wait closes it and asks again after another
// answer_wait without an answer.
void watch_answers(MainWindow& window);

}  // namespace orvane::shell::webkit
