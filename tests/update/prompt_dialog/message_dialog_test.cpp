// The shell's message dialog as the update prompt uses it, read back from
// GTK under a real display: modal, no parent, title as window title and
// bold primary text, message as selectable secondary text, confirm then
// cancel with the OK and Cancel responses, no default button, and the
// answer for each way the dialog can end, after which the dialog keeps
// nothing of it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main_loop.hpp"
#include "message_dialog_parts.hpp"
#include "services.hpp"

namespace orvane {
namespace {

// Plain text with newlines; the dialog is checked to use no markup, so it is shown literally.
constexpr const char* kTitle = "Orvane update";
constexpr const char* kMessage =
    "Version 0.3.4 of Orvane is ready. Restart now to install it?\n\nYour "
    "computer may ask for your password.";

// Skips without a display; each test gets its own desktop services from update_desktop().
class MessageDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    services_ = update_desktop();
  }

  // Drains every pending event, sleeps 2 ms and repeats until the span has passed, so handlers
  // scheduled for later also run.
  void pump(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(2'000);
    }
  }

  // Returns the first mapped message dialog among the toplevel windows, so one that is hidden or
  // destroyed counts as gone.
  static GtkMessageDialog* find_dialog() {
    g_autoptr(GList) windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next)
      if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data)))
        return GTK_MESSAGE_DIALOG(it->data);
    return nullptr;
  }

  // Opens the dialog as the update thread would and waits until it is on
  // screen. The answer's callback holds `record_` alive for as long as the
  // dialog keeps it.
  GtkMessageDialog* open() {
    // The callback captures a copy of held while record_ only observes it, so record_ expires once
    // the dialog has released the callback.
    auto held = std::make_shared<int>(0);
    record_ = held;
    services_.message_dialog(kTitle, kMessage, "Restart", "Later",
                             [this, held](bool confirmed) { answer_ = confirmed; });
    // Returns null if no dialog is mapped within 10 seconds.
    if (!ov_test::pump_until([] { return find_dialog() != nullptr; }, std::chrono::seconds(10))) return nullptr;
    pump(std::chrono::milliseconds(100));  // let the map handlers run
    return find_dialog();
  }

  // Builds a key event on the widget's window, fills in a hardware keycode from the keymap and the
  // seat's keyboard device, and sends it as a press and then a release; the window is referenced
  // because gdk_event_free drops that reference.
  static void press(GtkWidget* widget, guint keyval) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0)
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    event->type = GDK_KEY_RELEASE;
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  // Waits up to 5 seconds and returns no value if the callback was never called.
  std::optional<bool> wait_answer() {
    ov_test::pump_until([this] { return answer_.has_value(); }, std::chrono::seconds(5));
    return answer_;
  }

  static std::vector<GtkWidget*> buttons(GtkMessageDialog* dialog) {
    return dialog_parts::visible_buttons(GTK_DIALOG(dialog));
  }

  update::UpdateDesktop services_;
  std::optional<bool> answer_;
  std::weak_ptr<int> record_;
};

// The main window is shown first so the dialog has a window it could have been attached to; being
// modal yet transient for nothing shows it was not.
TEST_F(MessageDialog, IsModalWithoutParentWithSelectableTextsAndNoDefaultButton) {
  // A main window is open, as in the program: the dialog must not hang on it.
  GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(main_window);
  GtkMessageDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);

  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), kTitle);
  g_autofree char* text = nullptr;
  g_autofree char* secondary = nullptr;
  GtkMessageType type{};
  // Both flags start TRUE so that a FALSE read back proves the property was fetched and is off.
  gboolean markup = TRUE, secondary_markup = TRUE;
  g_object_get(dialog, "text", &text, "secondary-text", &secondary, "message-type", &type, "use-markup", &markup,
               "secondary-use-markup", &secondary_markup, nullptr);
  EXPECT_STREQ(text, kTitle);
  EXPECT_STREQ(secondary, kMessage);
  EXPECT_EQ(type, GTK_MESSAGE_INFO);
  EXPECT_FALSE(markup);
  EXPECT_FALSE(secondary_markup);

  const std::vector<GtkLabel*> shown = dialog_parts::visible_labels(dialog);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_STREQ(gtk_label_get_text(shown[0]), kTitle);
  EXPECT_TRUE(dialog_parts::label_bold(shown[0]));
  EXPECT_STREQ(gtk_label_get_text(shown[1]), kMessage);
  for (GtkLabel* label : shown) EXPECT_TRUE(gtk_label_get_selectable(label));

  const auto all = buttons(dialog);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(all[0])), "Restart");
  EXPECT_EQ(gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), all[0]), GTK_RESPONSE_OK);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(all[1])), "Later");
  EXPECT_EQ(gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), all[1]), GTK_RESPONSE_CANCEL);
  // No default widget and no focused button is why Return and keypad Enter below cannot answer the
  // dialog.
  EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(dialog)), nullptr);
  for (GtkWidget* button : all) {
    EXPECT_FALSE(gtk_widget_has_default(button));
    EXPECT_FALSE(gtk_widget_has_focus(button));
  }

  // Return presses nothing: the dialog stays and nobody is answered.
  press(GTK_WIDGET(dialog), GDK_KEY_Return);
  press(GTK_WIDGET(dialog), GDK_KEY_KP_Enter);
  pump(std::chrono::milliseconds(300));
  EXPECT_FALSE(answer_.has_value());
  EXPECT_EQ(find_dialog(), dialog);

  gtk_button_clicked(GTK_BUTTON(all[1]));
  EXPECT_EQ(wait_answer(), false);
  gtk_widget_destroy(main_window);
}

// Names one way of closing the dialog and the answer it must produce.
struct Ending {
  const char* name;
  bool expected;
};

// Lets googletest print a parameter by its name instead of its bytes.
void PrintTo(const Ending& value, std::ostream* out) { *out << value.name; }

class MessageDialogEnding : public MessageDialog, public ::testing::WithParamInterface<Ending> {};

TEST_P(MessageDialogEnding, AnswersAndGoesAway) {
  GtkMessageDialog* dialog = open();
  ASSERT_NE(dialog, nullptr);
  const std::string how = GetParam().name;
  const auto all = buttons(dialog);
  ASSERT_EQ(all.size(), 2u);
  // Every ending except the Restart button, including destroying the dialog unanswered, must
  // answer false.
  if (how == "ConfirmButton")
    gtk_button_clicked(GTK_BUTTON(all[0]));
  else if (how == "CancelButton")
    gtk_button_clicked(GTK_BUTTON(all[1]));
  else if (how == "Escape")
    press(GTK_WIDGET(dialog), GDK_KEY_Escape);
  else if (how == "WindowClosed")
    gtk_window_close(GTK_WINDOW(dialog));
  else if (how == "DestroyedUnanswered")
    gtk_widget_destroy(GTK_WIDGET(dialog));
  EXPECT_EQ(wait_answer(), GetParam().expected);
  // Afterwards the dialog must be unmapped and the callback released, which record_ expiring
  // shows.
  pump(std::chrono::milliseconds(50));
  EXPECT_EQ(find_dialog(), nullptr);
  EXPECT_TRUE(record_.expired()) << "the dialog's answer outlived it";
}

// Each instance is named after its ending, such as
// Endings/MessageDialogEnding.AnswersAndGoesAway/Escape.
INSTANTIATE_TEST_SUITE_P(Endings, MessageDialogEnding,
                         ::testing::Values(Ending{"ConfirmButton", true}, Ending{"CancelButton", false},
                                           Ending{"Escape", false}, Ending{"WindowClosed", false},
                                           Ending{"DestroyedUnanswered", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
