// The web process behind the page stopped answering: after a while a
// dialog of the program's own asks whether to wait or to reload.
#include "unanswered_page.hpp"

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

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

gboolean on_wait_over(gpointer data);

// The timer belongs to the question: dropping it, as the window's end and
// the record's do, removes the timer.
void ask_after(MainWindow& w, std::chrono::milliseconds wait) {
  if (w.unanswered.timer) g_source_remove(w.unanswered.timer);
  w.unanswered.timer = g_timeout_add(static_cast<guint>(wait.count()), on_wait_over, &w);
}

void on_dialog_destroyed(GtkWidget* dialog, gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  if (w->unanswered.dialog == dialog) w->unanswered.dialog = nullptr;
}

void on_dialog_response(GtkDialog*, gint response, gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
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
  // Answered through the response signal: no nested loop.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), &w);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), &w);
  w.unanswered.dialog = dialog;
  std::fprintf(stderr, "the page stopped answering; asking whether to reload\n");
  std::fflush(stderr);
  gtk_widget_show(dialog);
}

gboolean on_wait_over(gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  w->unanswered.timer = 0;
  if (w->view && !answering(*w) && !w->unanswered.dialog) ask(*w);
  return G_SOURCE_REMOVE;
}

void on_answers_changed(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  if (!w->view) return;
  if (answering(*w)) {
    w->unanswered.drop();
    return;
  }
  if (w->unanswered.dialog || w->unanswered.timer) return;
  // The engine reports the process only after its own wait: the rest of
  // answer_wait is left.
  const auto wait = w->options.answer_wait;
  ask_after(*w, wait > kEngineAnswerWait ? wait - kEngineAnswerWait : std::chrono::milliseconds(0));
}

}  // namespace

const UnansweredTexts& unanswered_texts(base::Language language) { return kTexts[static_cast<int>(language)]; }

void UnansweredQuestion::drop() {
  if (timer) g_source_remove(std::exchange(timer, 0));
  if (!dialog) return;
  GtkWidget* gone = std::exchange(dialog, nullptr);
  // Whoever may still hold the dialog, its answers reach no window.
  for (GCallback handler : {G_CALLBACK(on_dialog_response), G_CALLBACK(on_dialog_destroyed)})
    g_signal_handlers_disconnect_matched(gone, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(handler),
                                         nullptr);
  gtk_widget_destroy(gone);
}

void watch_answers(MainWindow& w) {
  g_signal_connect(w.view, "notify::is-web-process-responsive", G_CALLBACK(on_answers_changed), &w);
}

}  // namespace orvane::shell::webkit
