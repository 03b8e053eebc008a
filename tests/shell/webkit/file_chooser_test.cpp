// The GTK file chooser behind the open dialog, under a real display: it
// shows without blocking the main loop and reports the user's answer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "main_loop.hpp"
#include "temp_dir.hpp"
#include "webkit_shell.hpp"

namespace orvane::shell::webkit {
namespace {

// Each test needs a display GTK can open, else it is skipped; SetUp puts a.odt and b.txt into a
// fresh folder so the chooser has files to list and select.
class NativeFileChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // Both files exist before any chooser opens, so selecting a.odt by name can succeed.
    std::ofstream(dir_ + "/a.odt") << "a";
    std::ofstream(dir_ + "/b.txt") << "b";
  }

  // The chooser's dialog window, once the main loop has shown it.
  GtkFileChooserDialog* wait_for_dialog() {
    GtkFileChooserDialog* found = nullptr;
    ov_test::pump_until(
        [&] {
          // The list is new on every poll and must be freed, but it holds no references to its
          // windows, so only the list itself is freed afterwards.
          GList* windows = gtk_window_list_toplevels();
          for (GList* it = windows; it; it = it->next) {
            // A dialog counts only once it is visible; with several visible choosers the last one
            // in the list is taken.
            if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
              found = GTK_FILE_CHOOSER_DIALOG(it->data);
            }
          }
          g_list_free(windows);
          return found != nullptr;
        },
        std::chrono::seconds(10));
    // Stays nullptr when no visible chooser appeared within 10 seconds, since the result of
    // pump_until is not looked at.
    return found;
  }

  // Runs the main loop until `done` was called.
  bool wait_for(const bool& done) {
    return ov_test::pump_until([&] { return done; }, std::chrono::seconds(10));
  }

  ov_test::TempDir temp_;
  // Initialized after temp_ because members are initialized in declaration order; moving this
  // above temp_ would read a folder not yet made.
  const std::string dir_ = temp_.str();
};

TEST_F(NativeFileChooser, ShowsTheRequestAndReportsThePick) {
  FileChooserRequest request;
  request.title = "Pick a document";
  request.filters = {{"Documents", {"*.odt", "*.docx"}}};
  request.start_folder = dir_;
  request.preselect = dir_ + "/a.odt";
  bool done = false;
  std::optional<std::vector<std::string>> picked;
  gtk_file_chooser()(request, [&](std::optional<std::vector<std::string>> p) {
    picked = std::move(p);
    done = true;
  });
  // The callback has not run yet, so the chooser is shown without a nested loop that holds this
  // call.
  EXPECT_FALSE(done);  // the call returns while the chooser is open
  GtkFileChooserDialog* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Pick a document");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  // Only the one filter from the request: no catch-all filter is added beside it.
  ASSERT_EQ(g_slist_length(filters), 1u);
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Documents");
  g_slist_free(filters);

  ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, (dir_ + "/a.odt").c_str()));
  // Accepting the dialog answers through the main loop, so the callback runs only inside wait_for.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(wait_for(done));
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, std::vector<std::string>{dir_ + "/a.odt"});
}

TEST_F(NativeFileChooser, CancelReportsNothing) {
  FileChooserRequest request;
  request.directory = true;
  request.title = "Select Folder";
  request.start_folder = dir_;
  bool done = false;
  // Starts engaged with an empty list, so a passing check proves the callback set it to nullopt
  // rather than never running.
  std::optional<std::vector<std::string>> picked{std::vector<std::string>{}};
  gtk_file_chooser()(request, [&](std::optional<std::vector<std::string>> p) {
    picked = std::move(p);
    done = true;
  });
  GtkFileChooserDialog* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(wait_for(done));
  EXPECT_FALSE(picked);
}

TEST_F(NativeFileChooser, ClosingItsWindowReportsNothingAndKeepsNothing) {
  FileChooserRequest request;
  request.title = "Open File";
  request.start_folder = dir_;
  bool done = false;
  std::optional<std::vector<std::string>> picked{std::vector<std::string>{}};
  // The callback holds `held` for as long as the chooser keeps it.
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> record = held;
  gtk_file_chooser()(request, [&, held](std::optional<std::vector<std::string>> p) {
    picked = std::move(p);
    done = true;
  });
  // From here on, only the callback's copy keeps the int alive.
  held.reset();
  GtkFileChooserDialog* dialog = wait_for_dialog();
  ASSERT_NE(dialog, nullptr);
  // Closing the window sends neither an Accept nor a Cancel response.
  gtk_window_close(GTK_WINDOW(dialog));
  ASSERT_TRUE(wait_for(done));
  EXPECT_FALSE(picked);
  // Expired means the chooser released the callback, and with it the copy of held, after
  // answering.
  EXPECT_TRUE(record.expired()) << "the chooser kept its answer";
}

}  // namespace
}  // namespace orvane::shell::webkit
