// What the converters may do to the machine and what they leave: in every
// confinement, a converter found through links on PATH runs, one asked
// to read an endless file ends within seconds with an error (the check of
// what a document names left out of the run), and a private folder that a
// killed program left behind goes with the next conversion beside it,
// while a live conversion's folder and the user's look-alikes stay; the
// office process of a killed program's conversion ends with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "confinement_modes.hpp"
#include "convert.hpp"
#include "convert_folder.hpp"
#include "converter_process.hpp"
#include "eventually.hpp"
#include "jobs.hpp"
#include "json.hpp"
#include "support.hpp"
#include "unconfined_converters.hpp"

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;
using base::json;
using ov_test::write_file;

constexpr auto& kModes = ov_test::kConfinementModes;

class ConverterRules : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (auto reason = ov_test::confinement_unavailable(GetParam())) GTEST_SKIP() << *reason;
    ov_test::force_converter_confinement(ov_test::confinement_of(GetParam()));
    pandoc_ = fs::canonical(*candidate_program("pandoc"));
    root_ = fs::canonical(dir_.path());
  }
  void TearDown() override { ov_test::force_converter_confinement(std::nullopt); }

  json convert(const fs::path& source, const fs::path& output, const std::string& format) {
    const json request = {{"source", source.string()}, {"output", output.string()}, {"format", format}};
    return *base::parse_json(dispatch_job("convert", base::json_text(request), false, ov_test::whole_file_system()));
  }

  ov_test::TempDir dir_;
  fs::path pandoc_, root_;
};

// pandoc found as a link in a folder of PATH that leads through another
// link to the program.
TEST_P(ConverterRules, AConverterFoundThroughLinksOnPathRuns) {
  fs::create_directories(root_ / "bin");
  fs::create_directories(root_ / "release");
  fs::create_symlink(pandoc_, root_ / "release" / "pandoc");
  fs::create_symlink("../release/pandoc", root_ / "bin" / "pandoc");
  const ov_test::ScopedEnv path("PATH", (root_ / "bin").string() + ":" + std::getenv("PATH"));
  ASSERT_EQ(candidate_program("pandoc"), (root_ / "bin" / "pandoc").string());
  write_file(root_ / "doc.md", "# Linked\n\nText.\n");
  for (const std::string format : {"html", "docx"}) {
    SCOPED_TRACE(format);
    const fs::path output = root_ / ("doc." + format);
    EXPECT_EQ(convert(root_ / "doc.md", output, format), json({{"ok", true}}));
    EXPECT_TRUE(fs::is_regular_file(output));
  }
}

// pandoc itself asked to read /dev/zero, as the source and as a picture
// the docx writer fetches, with no listing in the run: it is refused the
// device or runs out of its memory, and ends by itself before the
// conversion's time-out rather than taking the machine's memory.
TEST_P(ConverterRules, AConverterAskedToReadAnEndlessFileEndsWithinSeconds) {
  write_file(root_ / "doc.md", "![a](/dev/zero)\n");
  const base::UniqueFd document(::open((root_ / "doc.md").c_str(), O_RDONLY | O_CLOEXEC));
  const base::UniqueFd folder(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"source", {"/dev/zero", "-f", "markdown", "-o", (root_ / "zero.html").string()}},
      {"picture", {(root_ / "doc.md").string(), "-o", (root_ / "doc.docx").string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::ConfineRules rules;
    allow_pandoc(rules, pandoc_.string());
    rules.allow(document.get(), (root_ / "doc.md").string(), base::Reach::read);
    rules.allow(folder.get(), root_.string(), base::Reach::write);
    const auto ran = run_converter(pandoc_.string(), c.args, rules, converter_environment(root_.string(), true),
                                   {folder.get(), root_.string()});
    ASSERT_FALSE(ran.has_value());
    EXPECT_NE(ran.error(), "timeout");
  }
}

// The processes whose arguments name a private folder in `folder`, and
// whether one of them is LibreOffice's office process at work: one that
// holds a file of such a folder open (the document it reads, the PDF it
// writes).
std::vector<std::string> converters_in(const fs::path& folder, bool* office_working = nullptr) {
  const std::string prefix = (folder / ".orvane-convert-").string();
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string arguments = ov_test::read_file(entry.path() / "cmdline");
    std::replace(arguments.begin(), arguments.end(), '\0', ' ');
    const std::string stat = ov_test::read_file(entry.path() / "stat");
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || stat.substr(paren + 2, 1) == "Z") continue;
    if (arguments.find(prefix) == std::string::npos) continue;
    out.push_back(name + " " + arguments);
    if (!office_working || !ov_test::read_file(entry.path() / "comm").starts_with("soffice.bin")) continue;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", ec))
      if (fs::read_symlink(fd.path(), ec).string().starts_with(prefix)) *office_working = true;
  }
  return out;
}

// LibreOffice's office process is the child of its starter, which no
// parent-death signal reaches; once started, it outlives its starter.
// The program is killed while the office converts (past its start, with
// work left), and the office must be gone soon after, its work unfinished.
TEST_P(ConverterRules, AKilledProgramTakesTheOfficeProcessAlong) {
  if (!candidate_program("libreoffice")) GTEST_SKIP() << "LibreOffice absent";
  std::string text;  // long enough to keep the office process busy for some seconds
  for (int i = 0; i < 3000; ++i) text += "Paragraph " + std::to_string(i) + " with *some* text.\n\n";
  write_file(root_ / "doc.md", text);
  fs::create_directories(root_ / "tmp");
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    convert(root_ / "doc.md", root_ / "doc.pdf", "pdf");
    ::_exit(0);
  }
  bool working = false;
  ov_test::eventually(
      [&] {
        converters_in(root_, &working);
        return working;
      },
      std::chrono::seconds(120), std::chrono::milliseconds(5));
  ASSERT_EQ(::kill(program, SIGKILL), 0);
  ASSERT_EQ(::waitpid(program, nullptr, 0), program);
  EXPECT_TRUE(working) << "the office process was never seen at work";
  std::vector<std::string> left;
  ov_test::eventually([&] { return (left = converters_in(root_)).empty(); }, std::chrono::seconds(30),
                      std::chrono::milliseconds(20));
  for (const auto& p : left) ::kill(std::stoi(p), SIGKILL);
  EXPECT_EQ(left, std::vector<std::string>{});
  // Gone because it was killed, not because it was done: no finished PDF
  // in its private folder.
  for (const auto& entry : fs::directory_iterator(root_))
    if (entry.path().filename().string().starts_with(".orvane-convert-")) {
      for (const auto& name : ov_test::entries(entry.path()))
        EXPECT_FALSE(name.ends_with(".pdf")) << "the office finished " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Confinement, ConverterRules, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param); });

// A folder is a live conversion's while someone holds its lock.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd_.get(), LOCK_EX), 0);
  }

 private:
  base::UniqueFd fd_;
};

TEST(LeftPrivateFolder, TheNextConversionBesideItRemovesItAndNothingElse) {
  if (!candidate_program("pandoc")) GTEST_SKIP() << "pandoc absent";
  ov_test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path out = root / "out", elsewhere = root / "elsewhere";
  fs::create_directories(out);
  fs::create_directories(elsewhere);
  write_file(elsewhere / "kept.txt", "kept");
  // Left by a killed program: its lock went with it.
  fs::create_directory(out / ".orvane-convert-k1lled");
  fs::permissions(out / ".orvane-convert-k1lled", fs::perms::owner_all);
  write_file(out / ".orvane-convert-k1lled" / "big.odt", "intermediate");
  fs::create_directory(out / ".orvane-convert-k1lled" / "sub");
  write_file(out / ".orvane-convert-k1lled" / "sub" / "x", "x");
  // A live conversion's, and the user's own entries that merely look alike.
  fs::create_directory(out / ".orvane-convert-live01");
  write_file(out / ".orvane-convert-live01" / "doc.odt", "live");
  const HeldLock live(out / ".orvane-convert-live01");
  for (const char* name : {".orvane-convert-abc", ".orvane-convert-ABC123", ".orvane-convert-abc1234"}) {
    fs::create_directory(out / name);
    write_file(out / name / "mine.txt", "mine");
  }
  write_file(out / ".orvane-convert-file01", "a file");
  fs::create_directory_symlink(elsewhere, out / ".orvane-convert-link01");
  write_file(root / "doc.md", "# Doc\n");

  const json request = {
      {"source", (root / "doc.md").string()}, {"output", (out / "doc.html").string()}, {"format", "html"}};
  EXPECT_EQ(*base::parse_json(dispatch_job("convert", base::json_text(request), false, ov_test::whole_file_system())),
            json({{"ok", true}}));
  const std::vector<std::string> expected = {".orvane-convert-ABC123",
                                             ".orvane-convert-abc",
                                             ".orvane-convert-abc1234",
                                             ".orvane-convert-file01",
                                             ".orvane-convert-link01",
                                             ".orvane-convert-live01",
                                             "doc.html"};
  EXPECT_EQ(ov_test::entries(out), expected);
  EXPECT_EQ(ov_test::read_file(out / ".orvane-convert-live01" / "doc.odt"), "live");
  EXPECT_EQ(ov_test::read_file(elsewhere / "kept.txt"), "kept");
}

// Conversions into one folder at once: each one's start removes what
// others left behind, and never a folder that another has just made.
TEST(LeftPrivateFolder, ConversionsStartingBesideEachOtherEachKeepTheirOwn) {
  ov_test::TempDir dir;
  const base::UniqueFd out(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300 && failed == 0; ++i) {
        PrivateFolder folder;
        if (!folder.create(out.get(), dir.str())) ++failed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ov_test::entries(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvane::atelier
