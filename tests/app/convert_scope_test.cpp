// The convert command against the program's real file-system scope, with
// its data folder reserved as at start-up and the real pandoc confined the
// way the program chooses: opening one file opens nothing beside it, and
// opening the home leaves the program's own folder out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "app.hpp"
#include "atelier.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "zip_content.hpp"

using namespace orvane;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Marker written into the private files. No conversion may reach them, and each output archive is
// searched for it.
constexpr const char* kSecret = "SECRET-c0ffee-home";

class ConvertInRealScope : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every case runs the installed pandoc, so the whole fixture is skipped when no pandoc answers
    // on the search path.
    if (std::system("pandoc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "pandoc absent";
    // canonical resolves symlinks in the temporary folder's path, so the home and every path built
    // from it are already in resolved form.
    home_ = fs::canonical(dir_.path());
    home_env_.emplace("HOME", home_.string());
    // With XDG_DATA_HOME unset, the data folder falls back to one under the new HOME. The second
    // test reaches it from the home by a relative path.
    data_env_.emplace("XDG_DATA_HOME", std::nullopt);
    data_ = *shell::app_data_folder();
    fs::create_directories(data_);
    fs::create_directories(home_ / ".ssh");
    // The same marker goes in two places: the program's data folder, and a key file under .ssh
    // beside the documents.
    ov_test::write_file(fs::path(data_) / "cookies", kSecret);
    ov_test::write_file(home_ / ".ssh" / "id_rsa", kSecret);
    // The explicit length 22 covers the eight leading bytes and the 14-character marker that the
    // second test later finds inside the docx.
    ov_test::write_file(home_ / "pic.png", std::string("\x89PNG\r\n\x1a\npicture-beside", 22));
    handle_.services = std::make_shared<shell::ShellServices>();
    handle_.services->scope = shell::create_file_scope(false);
    // The persisted scope is restored from the data folder before any test opens a file or folder,
    // in the same order as at start-up.
    shell::restore_persisted_scope(handle_.services->scope, data_);
  }

  json convert(const std::string& source, const std::string& output) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    // The format is the output's extension without its dot, so "report.docx" asks for "docx".
    const json request{{"source", (home_ / source).string()},
                       {"output", (home_ / output).string()},
                       {"format", fs::path(output).extension().string().substr(1)}};
    if (!start_atelier_command(handle_, "atelier_convert", request.dump(),
                               [promise](std::string text) { promise->set_value(std::move(text)); }))
      return "not started";
    // Real pandoc runs here, hence the long bound. A timeout yields a JSON string, which equals
    // neither expected object.
    if (future.wait_for(std::chrono::seconds(300)) != std::future_status::ready) return "no reply";
    return json::parse(future.get());
  }

  ov_test::TempDir dir_;
  fs::path home_;
  std::string data_;
  std::optional<ov_test::ScopedEnv> home_env_, data_env_;
  shell::ShellHandle handle_;
};

// Compared as parsed JSON, so the order of the keys in the job's reply does not matter.
const json kOutside = {{"error", "outside the folders you opened"}, {"ok", false}};

TEST_F(ConvertInRealScope, OneOpenedFileOpensNothingBesideIt) {
  // The document embeds the key twice, once by a path relative to the home and once by an absolute
  // path.
  ov_test::write_file(home_ / "notes.md",
                      "# Notes\n\n![key](.ssh/id_rsa)\n\n![key](" + (home_ / ".ssh" / "id_rsa").string() + ")\n");
  ov_test::write_file(home_ / "plain.md", "# Plain\n");
  // Only these three files are opened, not their folder. The output is added before it exists so
  // the job may write it.
  for (const char* file : {"notes.md", "plain.md", "report.docx"})
    ASSERT_TRUE(handle_.scope()->scope_add_file((home_ / file).string()));
  // The key lies beside the opened files, so the whole conversion is refused, and the next line
  // checks that no partial output is left behind.
  EXPECT_EQ(convert("notes.md", "report.docx"), kOutside);
  EXPECT_FALSE(fs::exists(home_ / "report.docx"));
  EXPECT_EQ(convert("plain.md", "report.docx"), (json{{"ok", true}}));
  // The plain document converts, and nothing of the key reaches the archive.
  EXPECT_EQ(ov_test::archive_content(home_ / "report.docx").find(kSecret), std::string::npos);
}

TEST_F(ConvertInRealScope, TheProgramsDataFolderStaysOutOfAnOpenedHome) {
  // Here the whole home is opened, and the data folder inside it must still be refused.
  ASSERT_TRUE(handle_.scope()->scope_add_folder(home_.string(), true));
  const std::string cookies = (fs::path(data_) / "cookies").string();
  const std::string relative = fs::relative(cookies, home_).string();
  // Four ways a document can pull in the cookies file: an image by relative path, an image by
  // absolute path, a css entry in the front matter, and an iframe in raw HTML.
  const std::string documents[] = {
      "# Doc\n\n![c](" + relative + ")\n",
      "# Doc\n\n![c](" + cookies + ")\n",
      "---\ntitle: Doc\ncss: \"" + cookies + "\"\n---\n\n# Doc\n",
      "# Doc\n\n<iframe src=\"" + relative + "\"></iframe>\n",
  };
  for (const auto& document : documents) {
    SCOPED_TRACE(document);
    ov_test::write_file(home_ / "doc.md", document);
    EXPECT_EQ(convert("doc.md", "out.epub"), kOutside);
    EXPECT_FALSE(fs::exists(home_ / "out.epub"));
  }
  // What lies beside the data folder's parents is still there to embed.
  ov_test::write_file(home_ / "doc.md", "# Doc\n\n![p](pic.png)\n");
  EXPECT_EQ(convert("doc.md", "out.docx"), (json{{"ok", true}}));
  const std::string content = ov_test::archive_content(home_ / "out.docx");
  EXPECT_NE(content.find("picture-beside"), std::string::npos);
  EXPECT_EQ(content.find(kSecret), std::string::npos);
}

}  // namespace
