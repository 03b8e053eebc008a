// The convert job through the real pandoc and LibreOffice of this computer,
// the way the program chooses to confine them, from a temporary folder of
// its own and so a LibreOffice profile that starts empty, as on a new
// machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "jobs.hpp"
#include "json.hpp"
#include "scoped_env.hpp"
#include "support.hpp"

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;
using base::json;

// Runs the convert job end to end against the installed pandoc and LibreOffice, and skips when
// either is absent. SetUp builds a fresh folder holding two Markdown sources and a tmp subfolder
// that TMPDIR points to. convert() dispatches each request inside a scope over that folder. The
// tests check the success reply, the output's leading bytes (read by head_of, which returns fewer
// than n bytes when the file is shorter) and leftover files.
std::string head_of(const fs::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

class RealConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!candidate_program("pandoc") || !candidate_program("libreoffice"))
      GTEST_SKIP() << "pandoc or LibreOffice absent";
    std::string templ = (fs::temp_directory_path() / "ov-real-convert-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    // canonical resolves any symlink in the temp path, so every path built by p() is already
    // resolved.
    root_ = fs::canonical(templ);
    std::ofstream(root_ / "notes.md") << "# Notes\n\nSome *emphasis* and a list:\n\n- one\n- two\n";
    std::ofstream(root_ / "more.md") << "## More\n\nA second source, été à Noël.\n";
    fs::create_directory(root_ / "tmp");
    // TMPDIR points inside the folder, so temporary files the job makes land where TearDown
    // removes them.
    tmpdir_.emplace("TMPDIR", (root_ / "tmp").string());
  }
  void TearDown() override {
    // TMPDIR is restored before the folder it named is deleted.
    tmpdir_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }
  std::string p(std::string_view name) const { return (root_ / name).string(); }
  json convert(const json& request) {
    // What lies below the folder is open, not the folder itself.
    const ov_test::TestScope inside({root_});
    (void)inside->scope_forbid_file(root_.string());
    return *base::parse_json(dispatch_job("convert", base::json_text(request), false, inside));
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) {
      const std::string name = e.path().filename().string();
      // Only names starting with ".orvane-" and .odt files count as leftovers.
      if (name.starts_with(".orvane-") || e.path().extension() == ".odt") out.push_back(name);
    }
    return out;
  }

  fs::path root_;
  std::optional<ov_test::ScopedEnv> tmpdir_;
};

TEST_F(RealConvertTest, MarkdownToDocx) {
  EXPECT_EQ(convert({{"sources", {p("notes.md"), p("more.md")}}, {"output", p("out/notes.docx")}, {"format", "docx"}}),
            (json{{"ok", true}}));
  // A .docx is a zip archive, and zip files open with these four signature bytes.
  EXPECT_EQ(head_of(root_ / "out" / "notes.docx", 4), std::string("PK\x03\x04", 4));
}

TEST_F(RealConvertTest, MarkdownToPdfTwoAtOnce) {
  json first, second;
  std::thread one([&] { first = convert({{"source", p("notes.md")}, {"output", p("notes.pdf")}, {"format", "pdf"}}); });
  std::thread two([&] { second = convert({{"source", p("more.md")}, {"output", p("More.PDF")}, {"format", "pdf"}}); });
  one.join();
  two.join();
  EXPECT_EQ(first, (json{{"ok", true}}));
  EXPECT_EQ(second, (json{{"ok", true}}));
  EXPECT_EQ(head_of(root_ / "notes.pdf", 5), "%PDF-");
  EXPECT_EQ(head_of(root_ / "More.PDF", 5), "%PDF-");
  EXPECT_FALSE(fs::exists(root_ / "More.pdf"));
  // Two jobs running at once in one folder must each leave nothing behind.
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace orvane::atelier
