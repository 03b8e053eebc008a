// A GTK module the update tests load into the real program through
// GTK_MODULES: each time a message dialog is shown or hidden it appends one
// JSON line to the file named by OV_DIALOG_PROBE_LOG with what GTK holds
// (texts, modality, parent, buttons with their responses and places on the
// screen, default and focus), so the tests can read the prompt and click it.
// With OV_SNAPSHOT_PNG set it also saves a picture there
// (tools/screenshots.sh): of the first message dialog once it is shown
// (OV_SNAPSHOT_WHEN=dialog), of the whole screen a number of milliseconds
// after start-up, or of the whole screen when the program gets SIGUSR2
// (OV_SNAPSHOT_WHEN=signal).
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "message_dialog_parts.hpp"

namespace {

using nlohmann::json;
namespace dialog_parts = orvane::dialog_parts;

void append(const json& line) {
  const char* path = std::getenv("OV_DIALOG_PROBE_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "ae")) {
    const std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

// Saves a picture of `window`, the whole screen when null.
gboolean snapshot(gpointer window) {
  const char* path = std::getenv("OV_SNAPSHOT_PNG");
  GdkWindow* shown = window ? static_cast<GdkWindow*>(window) : gdk_get_default_root_window();
  g_autoptr(GdkPixbuf) picture =
      gdk_pixbuf_get_from_window(shown, 0, 0, gdk_window_get_width(shown), gdk_window_get_height(shown));
  g_autoptr(GError) error = nullptr;
  const std::string partial = std::string(path) + ".part";
  if (picture && gdk_pixbuf_save(picture, partial.c_str(), "png", &error, nullptr)) std::rename(partial.c_str(), path);
  return G_SOURCE_REMOVE;
}

std::string text_property(GObject* object, const char* name) {
  g_autofree char* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  return value ? value : "";
}

gboolean describe(gpointer data) {
  auto* dialog = GTK_WIDGET(data);
  if (gtk_widget_get_mapped(dialog)) {
    GtkWindow* window = GTK_WINDOW(dialog);
    json line{{"event", "shown"},
              {"title", gtk_window_get_title(window) ? gtk_window_get_title(window) : ""},
              {"text", text_property(G_OBJECT(dialog), "text")},
              {"secondary_text", text_property(G_OBJECT(dialog), "secondary-text")},
              {"modal", static_cast<bool>(gtk_window_get_modal(window))},
              {"transient_for", gtk_window_get_transient_for(window) != nullptr},
              {"has_default", gtk_window_get_default_widget(window) != nullptr},
              {"focus_on_button", static_cast<bool>(GTK_IS_BUTTON(gtk_window_get_focus(window)))},
              {"xid", GDK_WINDOW_XID(gtk_widget_get_window(dialog))}};
    GtkMessageType type{};
    g_object_get(dialog, "message-type", &type, nullptr);
    line["info"] = type == GTK_MESSAGE_INFO;

    json labels = json::array();
    for (GtkLabel* label : dialog_parts::visible_labels(GTK_MESSAGE_DIALOG(dialog)))
      labels.push_back({{"text", gtk_label_get_text(label)},
                        {"selectable", static_cast<bool>(gtk_label_get_selectable(label))},
                        {"bold", dialog_parts::label_bold(label)}});
    line["labels"] = labels;

    json buttons = json::array();
    for (GtkWidget* button : dialog_parts::visible_buttons(GTK_DIALOG(dialog))) {
      GtkAllocation box{};
      gtk_widget_get_allocation(button, &box);
      int x = 0, y = 0;
      gdk_window_get_origin(gtk_widget_get_window(button), &x, &y);
      buttons.push_back({{"label", gtk_button_get_label(GTK_BUTTON(button))},
                         {"response", gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), button)},
                         {"default", static_cast<bool>(gtk_widget_has_default(button))},
                         {"x", x + box.x},
                         {"y", y + box.y},
                         {"width", box.width},
                         {"height", box.height}});
    }
    line["buttons"] = buttons;
    // The picture comes first: a test may answer the dialog as soon as it
    // reads the line.
    static bool pictured = false;
    const char* when = std::getenv("OV_SNAPSHOT_WHEN");
    if (!pictured && std::getenv("OV_SNAPSHOT_PNG") && when && std::string(when) == "dialog") {
      pictured = true;
      snapshot(gtk_widget_get_window(dialog));
    }
    append(line);
  }
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}

gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GObject* object = G_OBJECT(g_value_get_object(&params[0]));
  // Described once the dialog's own map handlers and layout have run.
  if (GTK_IS_MESSAGE_DIALOG(object)) g_timeout_add(200, describe, g_object_ref(object));
  return TRUE;
}

gboolean on_unmap(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  if (GTK_IS_MESSAGE_DIALOG(g_value_get_object(&params[0]))) append(json{{"event", "hidden"}});
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  g_type_class_ref(GTK_TYPE_WIDGET);  // its signals exist once the class does;
                                      // kept for the run
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("unmap", GTK_TYPE_WIDGET), 0, on_unmap, nullptr, nullptr);
  const char* when = std::getenv("OV_SNAPSHOT_WHEN");
  if (!std::getenv("OV_SNAPSHOT_PNG") || !when || std::string(when) == "dialog") return;
  if (std::string(when) == "signal")
    g_unix_signal_add(SIGUSR2, snapshot, nullptr);
  else
    g_timeout_add(static_cast<guint>(std::atoi(when)), snapshot, nullptr);
}
