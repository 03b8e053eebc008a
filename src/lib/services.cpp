// The shell's services: main-thread hand-off, asynchronous message
// dialog, exit and restart.
#include <atomic>
#include <memory>

#include <gtk/gtk.h>

#include "site.hpp"

namespace orvane {
namespace {

// Set by the restart service just before it quits the main loop, so restart_requested can tell a
// restart from a plain exit; atomic because the service can be called from any thread.
std::atomic<bool> restart_flag{false};

struct DialogDone {
  std::function<void(bool)> done;
};

// Takes back ownership of the heap DialogDone passed as signal data, so it is freed on this one
// response. Only the confirm button reports true; cancel, closing the window or any other response
// reports false.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto done = std::move(std::unique_ptr<DialogDone>(static_cast<DialogDone*>(data))->done);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (done) done(response == GTK_RESPONSE_ACCEPT);
}

// Picks the last visible non-dialog top-level in GTK's list, or null, in which case the dialog has
// no parent; g_autoptr frees only the list.
GtkWindow* active_window() {
  g_autoptr(GList) all = gtk_window_list_toplevels();  // the windows themselves are not referenced
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) && !GTK_IS_DIALOG(l->data)) found = GTK_WINDOW(l->data);
  return found;
}

}  // namespace

bool restart_requested() { return restart_flag.load(); }

void install_services(shell::ShellServices& services) {
  services.run_on_main = [](std::function<void()> work) { base::run_on_main(std::move(work)); };
  services.exit = [] { base::run_on_main([] { gtk_main_quit(); }); };
  services.restart = [] {
    restart_flag = true;
    base::run_on_main([] { gtk_main_quit(); });
  };
  services.message_dialog = [](std::string title, std::string text, std::string confirm, std::string cancel,
                               std::function<void(bool)> done) {
    // Everything is moved into the closure because the dialog is built on the main thread,
    // possibly after the caller returned; mutable lets done be moved out below.
    base::run_on_main([title = std::move(title), text = std::move(text), confirm = std::move(confirm),
                       cancel = std::move(cancel), done = std::move(done)]() mutable {
      GtkWidget* dialog = gtk_message_dialog_new(active_window(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                                 GTK_BUTTONS_NONE, "%s", text.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), confirm.c_str(), GTK_RESPONSE_ACCEPT);
      // Enter answers with confirm.
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      // Answered through the response signal: no nested loop.
      g_signal_connect(dialog, "response", G_CALLBACK(on_response), new DialogDone{std::move(done)});
      gtk_widget_show(dialog);
    });
  };
}

}  // namespace orvane
