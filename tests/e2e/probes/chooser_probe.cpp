// A GTK module the sandbox tests load into the real program through
// GTK_MODULES: when a file chooser dialog is shown it selects the file
// named by OV_CHOOSER_PICK and, once the chooser holds it, appends one JSON
// line {"event": "chooser"} to OV_CHOOSER_PROBE_LOG, so that the test can
// accept it with a key press in the chooser (the program's topmost
// window), on X or Wayland alike. With OV_CHOOSER_ACCEPT=1 the probe
// accepts the pick itself, for scripts that have no way to press a key
// (tools/screenshots.sh); with OV_CHOOSER_ACCEPT=first it accepts the first
// chooser only (a folder, which Return would open rather than pick), and
// later ones wait for the test's keys. Before it picks, it appends
// {"event": "shown", "folder": "..."} with the folder the chooser opened in
// (empty where it shows no folder, as among the recent files).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

struct Pick {
  GtkWidget* dialog;
  int tries = 0;
};

void append(const char* log, const std::string& line) {
  if (FILE* f = std::fopen(log, "ae")) {
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
}

std::string json_text(const char* text) {
  std::string out = "\"";
  for (const char* c = text ? text : ""; *c; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    if (static_cast<unsigned char>(*c) >= 0x20) out += *c;
  }
  return out + "\"";
}

gboolean check(gpointer data) {
  auto* pick = static_cast<Pick*>(data);
  const char* wanted = std::getenv("OV_CHOOSER_PICK");
  const char* log = std::getenv("OV_CHOOSER_PROBE_LOG");
  g_autofree char* now = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pick->dialog));
  if (!wanted || !log || !gtk_widget_get_mapped(pick->dialog) || ++pick->tries > 100) {
    g_object_unref(pick->dialog);
    delete pick;
    return G_SOURCE_REMOVE;
  }
  if (pick->tries == 1) {
    g_autofree char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(pick->dialog));
    append(log, "{\"event\":\"shown\",\"folder\":" + json_text(folder) + "}\n");
  }
  // The chooser loads the folder in the background; until then the pick
  // is not selected yet.
  if (!now || std::string(now) != wanted) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(pick->dialog), wanted);
    return G_SOURCE_CONTINUE;
  }
  append(log, "{\"event\":\"chooser\"}\n");
  static bool accepted = false;
  const char* accept = std::getenv("OV_CHOOSER_ACCEPT");
  const std::string how = accept ? accept : "";
  if (how == "1" || (how == "first" && !std::exchange(accepted, true)))
    gtk_dialog_response(GTK_DIALOG(pick->dialog), GTK_RESPONSE_ACCEPT);
  g_object_unref(pick->dialog);
  delete pick;
  return G_SOURCE_REMOVE;
}

gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GObject* object = G_OBJECT(g_value_get_object(&params[0]));
  if (GTK_IS_FILE_CHOOSER_DIALOG(object)) g_timeout_add(200, check, new Pick{GTK_WIDGET(g_object_ref(object))});
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  g_type_class_ref(GTK_TYPE_WIDGET);  // its signals exist once the class does; kept for the run
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
}
