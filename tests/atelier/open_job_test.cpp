/*
 * Tests the open job end to end. A JSON request with a path and an optional "app" is read, the
 * path is resolved against the working folder and checked against the scope, and the chosen opener
 * is started with that path as its only argument. The fake openers on PATH write their name,
 * argument count and first argument into the file "opened", which the tests wait for rather than
 * read at once. The refusals check the error text of each bad request or path, and that no opener
 * ran for any of them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "jobs.hpp"
#include "support.hpp"
#include "text.hpp"
#ifdef OV_E2E_BLOCKING_FS
#include "blocking_mount.hpp"
#endif

using namespace orvane::atelier;
using namespace ov_test;
using json = nlohmann::json;

namespace {

// Fake openers record their arguments; the scope has the folder "inside"
// open.
class OpenJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each fake overwrites "opened" with one line, so a test that starts a second opener removes
    // the file first and waits for the new line.
    for (const char* name : {"xdg-open", "libreoffice", "pandoc"})
      write_script(bin / name, std::string("echo \"") + name + " $# $1\" > '" + (dir / "opened").string() + "'");
    write_file(inside / "a b.txt", "x");
    fs::create_directories(inside / "sub");
    write_file(dir / "outside" / "secret.txt", "x");
    // Both links lie inside by name but point outside; the refusals expect them to be refused as
    // outside, the dangling one as well.
    fs::create_symlink(dir / "outside" / "secret.txt", inside / "link");
    fs::create_symlink(dir / "outside" / "missing", inside / "gone");
  }
  std::string open(const std::string& path, const std::string& app_member = "") {
    // Dumping the path as JSON quotes and escapes it; app_member is raw JSON spliced in after it,
    // so it must begin with a comma.
    std::string request = R"({"path":)" + json(path).dump() + app_member + "}";
    return open_job(request, scope);
  }

  TempDir dir;
  fs::path bin = dir / "bin";
  fs::path inside = dir / "inside";
  // PATH holds only the fakes' folder, and HOME is the temporary folder, whose "bin" is that same
  // folder.
  ScopedEnv path{"PATH", bin.string()};
  ScopedEnv home{"HOME", dir.str()};
  // The folder "inside" is open, not the folder itself.
  TestScope scope = [this] {
    TestScope open({inside});
    (void)open->scope_forbid_file(inside.string());
    return open;
  }();
};

}  // namespace

TEST_F(OpenJob, OpensFilesAndFoldersWithTheDefaultOpener) {
  // The "sub/.." is gone from the path the opener gets, which the expected line shows.
  EXPECT_EQ(open((inside / "sub" / ".." / "a b.txt").string()), R"({"ok":true})");
  EXPECT_EQ(wait_for_line(dir / "opened"), "xdg-open 1 " + (inside / "a b.txt").string() + "\n");
  fs::remove(dir / "opened");
  EXPECT_EQ(open((inside / "sub").string(), R"(,"app":7)"), R"({"ok":true})");  // app not text: ignored
  EXPECT_EQ(wait_for_line(dir / "opened"), "xdg-open 1 " + (inside / "sub").string() + "\n");
}

TEST_F(OpenJob, RelativePathIsTakenFromTheWorkingFolder) {
  auto old = fs::current_path();
  // The working folder is put back before any check, so the tests after this one start in the old
  // folder.
  fs::current_path(inside);
  std::string reply = open("a b.txt");
  fs::current_path(old);
  EXPECT_EQ(reply, R"({"ok":true})");
  EXPECT_EQ(wait_for_line(dir / "opened"), "xdg-open 1 " + (inside / "a b.txt").string() + "\n");
}

TEST_F(OpenJob, OpensWithACataloguedTool) {
  for (const char* app : {"libreoffice", "pandoc"}) {
    fs::remove(dir / "opened");
    // A text "app" picks the catalogued tool of that name, found on PATH like the default opener.
    EXPECT_EQ(open((inside / "a b.txt").string(), std::string(R"(,"app":")") + app + "\""), R"({"ok":true})");
    EXPECT_EQ(wait_for_line(dir / "opened"), std::string(app) + " 1 " + (inside / "a b.txt").string() + "\n");
  }
}

TEST_F(OpenJob, Refusals) {
  struct Case {
    std::string request;
    std::string error;
  } cases[] = {
      {"not json", "no such file"},
      {R"({"path":3})", "no such file"},
      {R"({"path":""})", "no such file"},
      {R"({"path":")" + (inside / "missing").string() + "\"}", "no such file"},
      // Outside, the answer does not tell whether anything is there.
      {R"({"path":")" + (dir / "outside" / "missing").string() + "\"}", "outside the folders you opened"},
      {R"({"path":")" + (dir / "outside" / "missing" / "deeper").string() + "\"}", "outside the folders you opened"},
      {R"({"path":")" + (dir / "outside" / "secret.txt").string() + "\"}", "outside the folders you opened"},
      {R"({"path":")" + (inside / "gone").string() + "\"}", "outside the folders you opened"},
      {R"({"path":")" + (inside / "link").string() + "\"}", "outside the folders you opened"},
      {R"({"path":")" + (inside / "a b.txt").string() + R"(","app":"msoffice"})", "program not found"},
      {R"({"path":")" + (inside / "a b.txt").string() + R"(","app":""})", "program not found"},
      {R"({"path":")" + (inside / "a b.txt").string() + R"(","app":"unknown"})", "program not found"},
  };
  // Each request goes through open_job as raw text, so the unreadable ones reach the parser
  // unchanged.
  for (const auto& c : cases) EXPECT_EQ(open_job(c.request, scope), job_error(c.error)) << c.request;
  // No case may start an opener, refused or not.
  EXPECT_FALSE(fs::exists(dir / "opened"));
}

TEST_F(OpenJob, CataloguedToolAbsentFromThisComputer) {
  // Lookup also searches the fixed folders beyond PATH, so an installed gimp would be found there.
  if (in_fixed_folders("gimp")) GTEST_SKIP() << "gimp is installed on this machine";
  EXPECT_EQ(open((inside / "a b.txt").string(), R"(,"app":"gimp")"), job_error("program not found"));
}

TEST_F(OpenJob, DefaultOpenerMissing) {
  fs::remove(bin / "xdg-open");
  ScopedEnv only_bin("PATH", bin.string());
  // With the opener gone, the reply carries the system's text for ENOENT (errno 2) from the failed
  // start, not "program not found".
  EXPECT_EQ(open((inside / "a b.txt").string()), job_error(orvane::base::system_error_text(2)));
}

#ifdef OV_E2E_BLOCKING_FS

// A path that a forbidden pattern matches is refused from its text: a
// share that hangs there, as one whose server is gone, is never looked at,
// whichever job names it.
TEST(HungShare, AForbiddenPathIsRefusedWithoutLookingThere) {
  using namespace std::chrono_literals;
  TempDir dir;
  orvane::e2e::BlockingMount share((dir / "share").string());
  if (!share.mounted()) GTEST_SKIP() << "the FUSE mount could not be made here (" << share.path() << ")";
  write_file(dir / "a.md", "a");
  TestScope scope({dir.path()});
  // The whole share is forbidden, so every path below it must be refused from its text alone.
  ASSERT_TRUE(scope->scope_forbid_folder(share.path(), true));
  const std::string gone = share.path() + "/gone";
  // The requests cover each path member a job takes: the open path, a convert source, a convert
  // reference and a download folder.
  const std::pair<const char*, json> requests[] = {
      {"open", {{"path", gone}}},
      {"convert", {{"source", gone + ".md"}, {"output", (dir / "out.docx").string()}, {"format", "docx"}}},
      {"convert",
       {{"source", (dir / "a.md").string()},
        {"output", (dir / "out.docx").string()},
        {"reference", gone + ".docx"},
        {"format", "docx"}}},
      {"download", {{"dir", gone}, {"url", "http://127.0.0.1:9/x"}}},
  };
  for (const auto& [kind, request] : requests) {
    // The job runs on its own thread, so a lookup into the share would block that thread and not
    // the test; kind is copied, since the loop's binding changes.
    auto reply =
        std::async(std::launch::async, [&, kind = kind] { return dispatch_job(kind, request.dump(), false, scope); });
    // An empty result means the share saw no lookup within 2 s.
    const std::string looked = share.next_event(2s);
    share.gate(true);  // lets an old-style walk end
    EXPECT_EQ(looked, "") << request.dump();
    EXPECT_EQ(reply.get(), job_error("outside the folders you opened")) << request.dump();
    // The gate is closed again so the next request meets a hanging share too.
    share.gate(false);
  }
}

#endif
