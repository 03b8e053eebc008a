// The question put when the page stops answering, in a real window under a
// real display: a page whose script never ends, a real key press that the
// engine waits for an answer to, and the wait before asking cut to 4 s.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "main_loop.hpp"
#include "window_internal.hpp"

namespace orvane::shell::webkit {
namespace {

using namespace std::chrono_literals;

// The wait before the question, cut to 4 s so the tests stay short; the second-question test
// allows kAnswerWait plus 10 s of slack before it gives up.
constexpr auto kAnswerWait = 4000ms;

using ov_test::pump_until;

// The message dialog now shown, if any.
GtkWidget* shown_dialog() {
  // The list is new but its widgets are not referenced, so only the list is freed; when several
  // visible message dialogs exist, the last one in list order is returned.
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* it = windows; it; it = it->next)
    if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) found = GTK_WIDGET(it->data);
  g_list_free(windows);
  return found;
}

// g_object_get hands back a copy that g_autofree releases; an unset property gives "" rather than
// building a std::string from null.
std::string text_property(GtkWidget* widget, const char* name) {
  g_autofree char* value = nullptr;
  g_object_get(widget, name, &value, nullptr);
  return value ? value : "";
}

class UnansweredPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display the fixture skips; LANGUAGE is forced to English so the dialog texts
    // compared below are the English ones.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ::setenv("LANGUAGE", "en", 1);
    WindowOptions options;
    options.title = "spinning";
    options.url = "orvane://localhost/spin.html";
    options.answer_wait = kAnswerWait;
    // Once loaded, the page never answers again.
    options.app_server = [](const std::string&) {
      // The loop starts 200 ms after onload, so the load finishes and the title can be seen before
      // the page stops answering.
      const std::string html =
          "<!doctype html><title>spins</title><script>onload = () => setTimeout(() => { for (;;) {} }, 200)</script>";
      return AppAnswer{200, {{"Content-Type", "text/html"}}, {html.begin(), html.end()}};
    };
    auto services = std::make_shared<ShellServices>();
    auto router = std::make_shared<Router>("0123456789abcdefghij", ShellHandle{services});
    auto opened = open_window(std::move(options), router, std::make_shared<ParkedReplies>());
    ASSERT_TRUE(opened) << opened.error();
    window_ = *opened;
    // The page counts as ready only once its title is "spins" and loading has ended; the timed
    // pump that follows, with a condition that never holds, lets the 200 ms timer fire.
    ASSERT_TRUE(pump_until(
        [&] {
          const char* title = webkit_web_view_get_title(window_->view);
          return title && std::string(title) == "spins" && !webkit_web_view_is_loading(window_->view);
        },
        30s));
    pump_until([] { return false; }, 500ms);  // past the start of its loop
  }

  void TearDown() override {
    // The spinning web process is ended rather than left to the engine's
    // watchdog, which would keep the test's output open for seconds.
    if (window_ && window_->view) {
      // The web process is ended before the window is destroyed; the short pump after it lets
      // pending destroy and idle work run before the next test.
      webkit_web_view_terminate_web_process(window_->view);
      gtk_widget_destroy(window_->window);
    }
    pump_until([] { return false; }, 100ms);
  }

  // A key pressed on the page: the engine waits for its answer, which
  // never comes, and reports the page as not answering; then the question.
  GtkWidget* question_after_a_key() {
    // The keycode for 'a' comes from the keymap, or 0 when none maps to it; a press and then a
    // release are sent straight through gtk_main_do_event. The window gets an extra reference
    // because g_autoptr frees the event, and with it the event's window reference.
    GtkWidget* view = GTK_WIDGET(window_->view);
    gtk_widget_grab_focus(view);
    g_autofree GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_a, &keys, &count);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      g_autoptr(GdkEvent) event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.keyval = GDK_KEY_a;
      event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
      gtk_main_do_event(event);
    }
    return next_question(30s);
  }

  // Pumps until a dialog appears or the limit passes, then looks once more, so a timeout yields
  // null.
  static GtkWidget* next_question(std::chrono::milliseconds limit) {
    pump_until([] { return shown_dialog() != nullptr; }, limit);
    return shown_dialog();
  }

  std::shared_ptr<MainWindow> window_;
};

TEST_F(UnansweredPage, AsksInTheUsersLanguageWithReloadAsTheFocusedDefault) {
  // Stderr is captured around the key press so that the logged line can be checked at the end.
  testing::internal::CaptureStderr();
  GtkWidget* dialog = question_after_a_key();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(dialog, nullptr) << "no question came";
  EXPECT_FALSE(webkit_web_view_get_is_web_process_responsive(window_->view));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_->window));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "The page is not responding");
  EXPECT_EQ(text_property(dialog, "text"), "The page is not responding");
  EXPECT_EQ(text_property(dialog, "secondary-text"),
            "It may be busy, or stuck. You can wait for it to respond, or reload it.");
  GtkWidget* wait = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  GtkWidget* reload = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  ASSERT_NE(wait, nullptr);
  ASSERT_NE(reload, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(wait)), "Wait");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(reload)), "Reload");
  // Reload is both the default and the focused widget, so Enter chooses it.
  EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(dialog)), reload);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)), reload);
  EXPECT_NE(err.find("the page stopped answering; asking whether to reload\n"), std::string::npos) << err;
}

TEST_F(UnansweredPage, WaitClosesTheQuestionAndAsksAgainAfterAnotherWait) {
  GtkWidget* dialog = question_after_a_key();
  ASSERT_NE(dialog, nullptr) << "no question came";
  // The weak pointer nulls `dialog` when GTK destroys it, which is what the pump waits for.
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog));
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)));
  EXPECT_TRUE(pump_until([&] { return dialog == nullptr; }, 10s)) << "the dialog was kept";
  // Not at once: the page is given its time.
  pump_until([] { return false; }, 1s);
  EXPECT_EQ(shown_dialog(), nullptr);
  GtkWidget* again = next_question(kAnswerWait + 10s);
  ASSERT_NE(again, nullptr) << "no second question while the page still does not answer";
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(again)));
}

TEST_F(UnansweredPage, ClosingTheWindowWhileAskingTakesTheDialogAlong) {
  GtkWidget* dialog = question_after_a_key();
  ASSERT_NE(dialog, nullptr) << "no question came";
  // Destroying the window must take the transient dialog with it and clear the window's dialog
  // field and timer.
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog));
  gtk_widget_destroy(window_->window);
  EXPECT_TRUE(pump_until([&] { return dialog == nullptr; }, 10s)) << "the dialog outlived the window";
  EXPECT_EQ(window_->unanswered.dialog, nullptr);
  EXPECT_FALSE(window_->unanswered.timer.pending());
}

TEST_F(UnansweredPage, ClosingTheWindowWhileWaitingEndsTheWait) {
  GtkWidget* dialog = question_after_a_key();
  ASSERT_NE(dialog, nullptr) << "no question came";
  // Wait arms the timer; destroying the window must disarm it at once, checked before any pump,
  // and pumping past kAnswerWait then shows that no question comes.
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)));
  ASSERT_TRUE(window_->unanswered.timer.pending());
  gtk_widget_destroy(window_->window);
  EXPECT_FALSE(window_->unanswered.timer.pending());
  pump_until([] { return false; }, kAnswerWait + 1s);
  EXPECT_EQ(shown_dialog(), nullptr) << "a question came after the window was gone";
}

}  // namespace
}  // namespace orvane::shell::webkit
