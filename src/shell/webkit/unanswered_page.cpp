// The web process behind the page stopped answering: after a while a
// dialog of the program's own asks whether to wait or to reload.
#include "unanswered_page.hpp"

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

#include "language.hpp"
#include "window_internal.hpp"

namespace orvane::shell::webkit {
namespace {

// In the order of base::Language.
constexpr UnansweredTexts kTexts[] = {
    {"La page ne répond pas",
     "Elle est peut-être occupée, ou bloquée. Vous pouvez attendre qu'elle réponde, ou la recharger.", "Attendre",
     "Recharger"},
    {"La pagina non risponde",
     "Potrebbe essere occupata o bloccata. È possibile attendere che risponda, o ricaricarla.", "Attendi", "Ricarica"},
    {"The page is not responding", "It may be busy, or stuck. You can wait for it to respond, or reload it.", "Wait",
     "Reload"},
    {"Die Seite reagiert nicht",
     "Sie ist vielleicht beschäftigt oder hängt. Sie können warten, bis sie reagiert, oder sie neu laden.", "Warten",
     "Neu laden"},
};

static_assert(std::size(kTexts) == static_cast<std::size_t>(base::Language::german) + 1);

constexpr gint kWait = GTK_RESPONSE_CANCEL;  // Escape and closing the dialog answer as Wait does
constexpr gint kReload = GTK_RESPONSE_OK;

bool answering(const MainWindow& w) { return webkit_web_view_get_is_web_process_responsive(w.view); }

void on_wait_over(MainWindow& w);

// The timer belongs to the question: dropping it, as the window's end and
// the record's do, removes the timer.
void ask_after(MainWindow& w, std::chrono::milliseconds wait) {
  w.unanswered.timer = base::OwnedSource::timeout(wait, [&w] {
    w.unanswered.timer.reset();
    on_wait_over(w);
    return false;
  });
}

void on_dialog_destroyed(GtkWidget* dialog, MainWindow* w) {
  if (w->unanswered.dialog == dialog) w->unanswered.dialog = nullptr;
}

void on_dialog_response(GtkDialog*, gint response, MainWindow* w) {
  w->unanswered.drop();
  if (!w->view) return;
  if (response == kReload) {
    // The renderer recovery takes over from "web-process-terminated", with
    // its limit on reloads and the program's page past it.
    webkit_web_view_terminate_web_process(w->view);
    return;
  }
  if (!answering(*w)) ask_after(*w, w->options.answer_wait);
}

void ask(MainWindow& w) {
  const UnansweredTexts& texts = unanswered_texts(base::user_language());
  const std::string title(texts.title), message(texts.message), wait(texts.wait), reload(texts.reload);
  // Modal to the window, whose page takes no input anyway. Dropping the
  // question disconnects its handlers and destroys it; the window's end
  // drops the question.
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(w.window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), wait.c_str(), kWait);
  GtkWidget* reload_button = gtk_dialog_add_button(GTK_DIALOG(dialog), reload.c_str(), kReload);
  // Reload is the default and holds the focus, so Return picks it.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kReload);
  gtk_widget_grab_focus(reload_button);
  // Answered through the response signal: no nested loop. (Those of a
  // dialog destroyed with its window before go first.)
  w.unanswered.dialog_handlers.clear();
  w.unanswered.dialog_handlers.emplace_back(dialog, "response", G_CALLBACK(on_dialog_response), &w);
  w.unanswered.dialog_handlers.emplace_back(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), &w);
  w.unanswered.dialog = dialog;
  std::fprintf(stderr, "the page stopped answering; asking whether to reload\n");
  std::fflush(stderr);
  gtk_widget_show(dialog);
}

void on_wait_over(MainWindow& w) {
  if (w.view && !answering(w) && !w.unanswered.dialog) ask(w);
}

void on_answers_changed(GObject*, GParamSpec*, MainWindow* w) {
  if (!w->view) return;
  if (answering(*w)) {
    w->unanswered.drop();
    return;
  }
  if (w->unanswered.dialog || w->unanswered.timer.pending()) return;
  // The engine reports the process only after its own wait: the rest of
  // answer_wait is left.
  const auto wait = w->options.answer_wait;
  ask_after(*w, wait > kEngineAnswerWait ? wait - kEngineAnswerWait : std::chrono::milliseconds(0));
}

}  // namespace

const UnansweredTexts& unanswered_texts(base::Language language) { return kTexts[static_cast<int>(language)]; }

void UnansweredQuestion::drop() {
  timer.reset();
  // Whoever may still hold the dialog, its answers reach no window.
  dialog_handlers.clear();
  if (GtkWidget* gone = std::exchange(dialog, nullptr)) gtk_widget_destroy(gone);
}

void watch_answers(MainWindow& w) {
  w.handlers.emplace_back(w.view, "notify::is-web-process-responsive", G_CALLBACK(on_answers_changed), &w);
}

}  // namespace orvane::shell::webkit
