// What the program offers the updater: an asynchronous message dialog and
// a restart.
#include "services.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <utility>

#include "threads.hpp"

namespace orvane {
namespace {

std::atomic<bool> restart_flag{false};

// The answer of one message dialog. Its "response" handler owns it, so it
// goes with the dialog; a dialog destroyed without a response answers
// false as it goes.
struct DialogDone {
  std::function<void(bool)> done;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto done = std::exchange(static_cast<DialogDone*>(data)->done, nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Cancel, Escape and closing the window all answer false.
  if (done) done(response == GTK_RESPONSE_OK);
}

void on_dialog_gone(gpointer data, GClosure*) {
  std::unique_ptr<DialogDone> record(static_cast<DialogDone*>(data));
  if (auto done = std::exchange(record->done, nullptr)) done(false);
}

// GtkDialog hands the first keyboard focus to the first button, where
// Return would press it. No button may answer by itself: the focus goes to
// the message instead (nothing selected), so Return does nothing and Tab
// still reaches the buttons.
void on_mapped(GtkWidget* dialog, gpointer) {
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  g_autoptr(GList) labels = gtk_container_get_children(GTK_CONTAINER(area));
  GtkWidget* first = labels ? GTK_WIDGET(labels->data) : nullptr;
  if (first && GTK_IS_LABEL(first)) {
    gtk_widget_grab_focus(first);
    gtk_label_select_region(GTK_LABEL(first), 0, 0);
  } else {
    gtk_window_set_focus(GTK_WINDOW(dialog), nullptr);
  }
}

}  // namespace

bool restart_requested() { return restart_flag.load(); }

update::UpdateDesktop update_desktop() {
  update::UpdateDesktop services;
  services.restart = [] {
    restart_flag = true;
    base::run_on_main([] { gtk_main_quit(); });
  };
  services.message_dialog = [](std::string title, std::string text, std::string confirm, std::string cancel,
                               std::function<void(bool)> done) {
    base::run_on_main([title = std::move(title), text = std::move(text), confirm = std::move(confirm),
                       cancel = std::move(cancel), done = std::move(done)]() mutable {
      // Modal and without a parent; the title is also the bold primary
      // text, the message the secondary text. No default button.
      GtkWidget* dialog =
          gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", title.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
      g_autoptr(GList) labels = gtk_container_get_children(GTK_CONTAINER(area));
      for (GList* l = labels; l; l = l->next)
        if (GTK_IS_LABEL(l->data)) gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
      gtk_dialog_add_button(GTK_DIALOG(dialog), confirm.c_str(), GTK_RESPONSE_OK);
      gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
      g_signal_connect_after(dialog, "map", G_CALLBACK(on_mapped), nullptr);
      // Answered through the response signal: no nested loop.
      g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new DialogDone{std::move(done)},
                            on_dialog_gone, GConnectFlags{});
      gtk_widget_show(dialog);
    });
  };
  return services;
}

}  // namespace orvane
