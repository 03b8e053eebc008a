// A GTK module the Wayland runs load into the real program through
// GTK_MODULES. A Wayland compositor shows no client another one's window
// and takes input from no client, and the headless one has no input
// devices at all: this probe is the test's eye and hand inside the
// program. It listens on the Unix socket named by OV_WINDOW_PROBE_SOCKET
// for one command per connection, about the newest window still shown
// (the main window, or a dialog over it), and answers one line, "ok ..."
// or "error <why>":
//   capture <file>  draws the window into <file>, 32 bits a pixel
//                   (0x..RRGGBB, in the machine's order), row after row;
//                   answers "ok <width> <height>"
//   click <x> <y>   moves the pointer to (x, y) of the window and presses
//                   and releases the first button there
//   key <name>      gives the window the keyboard focus, as a compositor
//                   does, and presses and releases the key <name> ("F5")
// Events go into GDK's queue as the compositor's would, to the GDK window
// under the point (clicks) or to the window (keys).
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The top-level windows in the order they were shown (weak: a window that
// is finalized leaves the list).
std::vector<GtkWidget*> shown_windows;

void forget(gpointer, GObject* gone) { std::erase(shown_windows, reinterpret_cast<GtkWidget*>(gone)); }

gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  auto* widget = GTK_WIDGET(g_value_get_object(&params[0]));
  if (!GTK_IS_WINDOW(widget) || gtk_window_get_window_type(GTK_WINDOW(widget)) != GTK_WINDOW_TOPLEVEL) return TRUE;
  if (std::ranges::find(shown_windows, widget) == shown_windows.end())
    g_object_weak_ref(G_OBJECT(widget), forget, nullptr);
  else
    std::erase(shown_windows, widget);
  shown_windows.push_back(widget);
  return TRUE;
}

GtkWidget* newest_window() {
  for (auto it = shown_windows.rbegin(); it != shown_windows.rend(); ++it)
    if (gtk_widget_get_mapped(*it) && gtk_widget_get_window(*it)) return *it;
  return nullptr;
}

guint32 now() { return static_cast<guint32>(g_get_monotonic_time() / 1000); }

// Queues `event` as if it came from the compositor, and frees it.
void queue(GdkEvent* event) {
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default())) {
    const bool key = event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
    if (GdkDevice* device = key ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat))
      gdk_event_set_device(event, device);
  }
  gdk_display_put_event(gdk_display_get_default(), event);
  gdk_event_free(event);
}

std::string capture(GtkWidget* window, const std::string& file) {
  GdkWindow* surface = gtk_widget_get_window(window);
  const int width = gdk_window_get_width(surface), height = gdk_window_get_height(surface);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(image);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  cairo_surface_flush(image);
  const std::string partial = file + ".part";
  bool written = false;
  if (FILE* out = std::fopen(partial.c_str(), "wbe")) {
    const unsigned char* rows = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    written = true;
    for (int y = 0; y < height && written; ++y)
      written =
          std::fwrite(rows + static_cast<std::ptrdiff_t>(y) * stride, 4, width, out) == static_cast<size_t>(width);
    written = std::fclose(out) == 0 && written && std::rename(partial.c_str(), file.c_str()) == 0;
  }
  cairo_surface_destroy(image);
  if (!written) return "error cannot write " + file;
  return "ok " + std::to_string(width) + " " + std::to_string(height);
}

// The innermost shown GDK window at (x, y) of `window`; (x, y) become its
// own coordinates. Children are listed topmost first.
GdkWindow* window_at(GdkWindow* window, int& x, int& y) {
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (GList* it = gdk_window_peek_children(window); it; it = it->next) {
      auto* child = GDK_WINDOW(it->data);
      if (!gdk_window_is_visible(child)) continue;
      int left = 0, top = 0;
      gdk_window_get_position(child, &left, &top);
      if (x < left || y < top || x >= left + gdk_window_get_width(child) || y >= top + gdk_window_get_height(child))
        continue;
      window = child;
      x -= left;
      y -= top;
      deeper = true;
      break;
    }
  }
  return window;
}

std::string click(GtkWidget* top, int x, int y) {
  GdkWindow* target = window_at(gtk_widget_get_window(top), x, y);
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(target, &origin_x, &origin_y);
  const guint32 time = now();
  GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
  motion->motion.window = GDK_WINDOW(g_object_ref(target));
  motion->motion.time = time;
  motion->motion.x = x;
  motion->motion.y = y;
  motion->motion.x_root = origin_x + x;
  motion->motion.y_root = origin_y + y;
  queue(motion);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(target));
    event->button.time = time;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = origin_x + x;
    event->button.y_root = origin_y + y;
    event->button.button = 1;
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    queue(event);
  }
  return "ok";
}

std::string key(GtkWidget* top, const std::string& name) {
  const guint keyval = gdk_keyval_from_name(name.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return "error no key named " + name;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  guint16 code = 0;
  guint8 group = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count) &&
      count > 0) {
    code = static_cast<guint16>(keys[0].keycode);
    group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  GdkWindow* window = gtk_widget_get_window(top);
  GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
  focus->focus_change.window = GDK_WINDOW(g_object_ref(window));
  focus->focus_change.in = TRUE;
  queue(focus);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.time = now();
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    event->key.group = group;
    queue(event);
  }
  return "ok";
}

std::string run(const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  GtkWidget* window = newest_window();
  if (!window) return "error no window is shown";
  if (verb == "capture") {
    std::string file;
    if (words >> file) return capture(window, file);
  } else if (verb == "click") {
    int x = 0, y = 0;
    if (words >> x >> y) return click(window, x, y);
  } else if (verb == "key") {
    std::string name;
    if (words >> name) return key(window, name);
  }
  return "error cannot read the command: " + line;
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  // The test writes its command as soon as it connects.
  g_autoptr(GDataInputStream) lines = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  g_autofree char* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
  const std::string answer = (line ? run(line) : std::string("error no command")) + "\n";
  g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), answer.data(), answer.size(),
                            nullptr, nullptr, nullptr);
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  const char* path = std::getenv("OV_WINDOW_PROBE_SOCKET");
  if (!path) return;
  g_type_class_ref(GTK_TYPE_WIDGET);  // its signals exist once the class does; kept for the run
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
  GSocketService* service = g_socket_service_new();  // kept for the run
  g_autoptr(GSocketAddress) address = g_unix_socket_address_new(path);
  g_autoptr(GError) error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    // The program's own processes inherit the variable (a web process
    // outside the engine's sandbox loads the module too): the program,
    // which started first, holds the socket.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE))
      g_printerr("window probe: cannot listen on %s: %s\n", path, error->message);
    g_object_unref(service);
    return;
  }
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), nullptr);
  g_socket_service_start(service);
}
