#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "gobject_ptr.hpp"
#include "webkit_shell.hpp"

namespace orvane::shell::webkit {
namespace {

// A shown chooser and the answer still owed for it. The "response"
// handler owns the record, which holds the chooser until it is destroyed:
// both go together, and a chooser destroyed without a response answers
// that nothing was picked as it goes.
struct Pending {
  base::GObjectPtr<GtkFileChooserNative> native;
  FileChooserDone done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::optional<std::vector<std::string>> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    picked.emplace();
    g_autoslist(GFile) files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      g_autofree char* path = g_file_get_path(G_FILE(it->data));
      if (path) picked->emplace_back(path);
    }
  }
  FileChooserDone done = std::exchange(static_cast<Pending*>(data)->done, nullptr);
  gtk_native_dialog_destroy(dialog);
  if (done) done(std::move(picked));
}

void on_chooser_gone(gpointer data, GClosure*) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  if (auto done = std::exchange(pending->done, nullptr)) done(std::nullopt);
}

void show(FileChooserRequest request, FileChooserDone done) {
  const GtkFileChooserAction action =
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  base::GObjectPtr<GtkFileChooserNative> native(
      gtk_file_chooser_native_new(request.title.c_str(), nullptr, action, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native.get()), FALSE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  if (request.preselect) gtk_file_chooser_set_filename(chooser, request.preselect->c_str());

  auto* dialog = GTK_NATIVE_DIALOG(native.get());
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(native), std::move(done)},
                        on_chooser_gone, GConnectFlags{});
  gtk_native_dialog_show(dialog);
}

}  // namespace

FileChooser gtk_file_chooser() { return show; }

}  // namespace orvane::shell::webkit
