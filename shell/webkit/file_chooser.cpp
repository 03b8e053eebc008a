/*
 * Shows a native GTK file dialog for a request and hands the chosen local paths to a callback.
 * show builds a non-modal dialog from the request (folder or file mode, multiple selection, named
 * pattern filters, start folder, preselected file). It then allocates a Pending that holds the
 * dialog and the callback, and ties it to the "response" signal. on_response gathers the paths,
 * tears the dialog down, frees the Pending and calls the callback last. gtk_file_chooser hands out
 * show as the FileChooser.
 */
#include "file_chooser.hpp"

#include <gtk/gtk.h>

namespace orvane::shell::webkit {
namespace {

struct Pending {
  GtkFileChooserNative* native = nullptr;
  FileChooserDone done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Stays nullopt unless the dialog was accepted. An accepted dialog gives a vector, which is
  // empty when no chosen file has a local path, since a null path is skipped.
  std::optional<std::vector<std::string>> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    picked.emplace();
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      if (char* path = g_file_get_path(G_FILE(it->data))) {
        picked->emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  // Disconnected before the dialog is destroyed, so no later response can reach the Pending that
  // is deleted below.
  g_signal_handlers_disconnect_by_data(dialog, pending);
  gtk_native_dialog_destroy(dialog);
  // The callback is moved out before Pending is deleted and runs last, so it may open another
  // dialog without touching freed memory.
  FileChooserDone done = std::move(pending->done);
  g_object_unref(pending->native);
  delete pending;
  done(std::move(picked));
}

void show(FileChooserRequest request, FileChooserDone done) {
  const GtkFileChooserAction action =
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(request.title.c_str(), nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), FALSE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  if (request.preselect) gtk_file_chooser_set_filename(chooser, request.preselect->c_str());

  auto* pending = new Pending{native, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

FileChooser gtk_file_chooser() { return show; }

}  // namespace orvane::shell::webkit
