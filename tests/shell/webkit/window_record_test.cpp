// The window's record under a real display: the window holds it while it
// is open, whoever else lets it go, and it goes with the window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "main_loop.hpp"
#include "shown_page.hpp"

namespace orvane::shell::webkit {
namespace {

using namespace std::chrono_literals;

using ov_test::pump_until;

TEST(WindowRecord, LivesWhileTheWindowIsOpenAndGoesWithIt) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  int closed = 0;
  auto opened = open_shown_page(closed);
  ASSERT_TRUE(opened) << opened.error();
  const std::weak_ptr<MainWindow> record = *opened;
  GtkWidget* window = (*opened)->window;
  opened->reset();  // the caller lets go: the open window still needs its record

  // The page loads through the record's handlers.
  EXPECT_TRUE(pump_until(
      [&] {
        const auto w = record.lock();
        const char* title = w && w->view ? webkit_web_view_get_title(w->view) : nullptr;
        return title && std::string(title) == "shown";
      },
      30s))
      << "the page did not load";
  ASSERT_FALSE(record.expired()) << "the record went while its window was open";

  // Whoever else holds the view and the window past their end reaches no
  // handler that was given the record: by the time the window's later
  // "destroy" handlers run, they are gone.
  const MainWindow* raw = record.lock().get();
  GtkWidget* view = GTK_WIDGET(g_object_ref(record.lock()->view));
  g_object_ref(window);
  struct Seen {
    const MainWindow* record;
    GtkWidget* view;
    guint view_handlers = 1, window_handlers = 1;
  } seen{raw, view};
  g_signal_connect(
      window, "destroy", G_CALLBACK(+[](GtkWidget* window, gpointer data) {
        auto* s = static_cast<Seen*>(data);
        const auto record = const_cast<MainWindow*>(s->record);
        s->view_handlers = g_signal_handler_find(s->view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, record);
        s->window_handlers = g_signal_handler_find(window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, record);
      }),
      &seen);

  gtk_widget_destroy(window);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(seen.view_handlers, 0u) << "a handler of the view still holds the record";
  EXPECT_EQ(seen.window_handlers, 0u) << "a handler of the window still holds the record";
  EXPECT_TRUE(pump_until([&] { return record.expired(); }, 10s)) << "the record outlived its window";
  g_object_unref(window);
  g_object_unref(view);
}

}  // namespace
}  // namespace orvane::shell::webkit
