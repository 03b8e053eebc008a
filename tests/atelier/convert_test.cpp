// The convert job with stand-in pandoc and LibreOffice programs on a
// temporary PATH that record their arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "convert_office.hpp"
#include "convert_request.hpp"
#include "jobs.hpp"
#include "json.hpp"
#include "scoped_env.hpp"
#include "support.hpp"
#include "text.hpp"
#include "unconfined_converters.hpp"

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;
using base::json;

// pandoc runs the listing's filter on descriptor 3; for docx it writes
// nothing itself ("-o /dev/null") and a second filter, whose first lines
// name the output and the reference as Lua strings of decimal escapes,
// writes the document. The stand-in logs those two as "writer: ..." and
// "reference: ..." after its arguments.
constexpr std::string_view kFakePandoc = R"sh(#!/bin/sh
out=""; prev=""; writer=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out="$a"; prev="$a"
  case "$a" in --lua-filter=/dev/fd/3) ;; --lua-filter=*) writer="${a#--lua-filter=}" ;; esac
done
decode() { sed -n "s/^local $1 = \"\(.*\)\"\$/\1/p" "$writer" | awk -F'\\' '{ for (i = 2; i <= NF; i++) printf "%c", $i + 0 }'; }
{ for a in "$@"; do printf '%s\n' "$a"; done
  if [ -n "$writer" ]; then out=$(decode output); echo "writer: $out"; echo "reference: $(decode reference)"; fi
  echo "--"; } >> "$FAKE_LOG/pandoc.log"
case "$FAKE_PANDOC" in
  fail) printf '  '; head -c 3000 /dev/zero | tr '\0' 'a' >&2; head -c 2000 /dev/zero | tr '\0' 'b' >&2
        printf '\n\n' >&2; exit 1 ;;
  fail-stdout) echo "only on stdout"; echo "   " >&2; exit 2 ;;
  silent) exit 0 ;;
esac
printf 'converted' > "$out"
)sh";

constexpr std::string_view kFakeOffice = R"sh(#!/bin/sh
{ for a in "$@"; do printf '%s\n' "$a"; done; echo "--"; } >> "$FAKE_LOG/office.log"
outdir=""; prev=""; last=""
for a in "$@"; do [ "$prev" = "--outdir" ] && outdir="$a"; prev="$a"; last="$a"; done
echo start >> "$FAKE_LOG/office.times"
case "$FAKE_OFFICE" in
  fail) echo "office broke" >&2; exit 3 ;;
  silent) exit 0 ;;
  slow) sleep 0.4 ;;
  litter) mkdir -p "$outdir/sub/deeper"; echo x > "$outdir/sub/deeper/f"; ln -s "$FAKE_LOG" "$outdir/link" ;;
esac
name=$(basename "$last"); name="${name%.*}"
printf 'pdf of %s' "$(cat "$last")" > "$outdir/$name.pdf"
echo end >> "$FAKE_LOG/office.times"
)sh";

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, because the
// iterator range is then empty.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file; its folder must already exist.
void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Argument lists of every run recorded in a log, one list per run, the
// conversion's private folder (its name is random) written "<private>".
std::vector<std::vector<std::string>> runs(const fs::path& log) {
  // A run is closed only by its "--" line, so lines after the last "--" are dropped, and a log
  // that does not exist gives no runs.
  std::vector<std::vector<std::string>> out;
  std::ifstream in(log);
  std::vector<std::string> current;
  // Matches the private folder's name with its six random characters, keeping what follows it;
  // "/r/d/.orvane-convert-ab12cd/x.docx" becomes "/r/d/<private>/x.docx".
  const std::regex private_folder("/\\.orvane-convert-[a-z0-9]{6}(/|$)");
  for (std::string read; std::getline(in, read);) {
    const std::string line = std::regex_replace(read, private_folder, "/<private>$1");
    if (line == "--") {
      out.push_back(current);
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return out;
}

// Each is written into d_ as "text of <name>" before every test; new_entries leaves these names
// out, so only what a conversion added or left behind shows.
constexpr const char* kFixtures[] = {"a.md",        "b.md",          "notes.txt",    "page.html", "c.MARKDOWN",
                                     "picture.png", "template.docx", "template.odt", "noext"};

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
    std::string templ = (fs::temp_directory_path() / "ov-convert-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    // canonical resolves any link in the temporary folder's path, so the paths built from root_
    // read like the resolved ones that reach the tools.
    root_ = fs::canonical(templ);
    d_ = root_ / "d";
    bin_ = root_ / "bin";
    logs_ = root_ / "logs";
    // The space shows in the office profile's URL, which must encode it as %20.
    tmp_ = root_ / "tmp dir";
    for (const auto& p : {d_, bin_, logs_, tmp_}) fs::create_directories(p);
    write_file(bin_ / "pandoc", kFakePandoc);
    write_file(bin_ / "libreoffice", kFakeOffice);
    fs::permissions(bin_ / "pandoc", fs::perms::owner_all);
    fs::permissions(bin_ / "libreoffice", fs::perms::owner_all);
    for (const char* name : kFixtures) write_file(d_ / name, "text of " + std::string(name));
    // An unset PATH is saved as empty, so TearDown then sets PATH to "" rather than unsetting it.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* tmpdir = std::getenv("TMPDIR");
    saved_tmpdir_ = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
    setenv("FAKE_LOG", logs_.c_str(), 1);
    setenv("TMPDIR", tmp_.c_str(), 1);
    unsetenv("FAKE_PANDOC");
    unsetenv("FAKE_OFFICE");
    // The stand-ins write their logs outside the conversion's folders.
    ov_test::run_converters_unconfined(true);
  }
  void TearDown() override {
    // TearDown undoes SetUp's steps in reverse order.
    ov_test::run_converters_unconfined(false);
    setenv("PATH", saved_path_.c_str(), 1);
    if (saved_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    fs::remove_all(root_);
  }

  std::string p(std::string_view name) const { return (d_ / name).string(); }
  // Where the converters write what becomes `name`: the private folder in
  // its folder.
  std::string in_private(std::string_view name) const {
    const fs::path path = d_ / name;
    return (path.parent_path() / "<private>" / path.filename()).string();
  }
  // The job runs as a direct request, not a relayed one, with a scope covering the whole file
  // system, so only the convert job's own checks decide the reply.
  json convert(const json& request) {
    const auto anywhere = ov_test::whole_file_system();
    return *base::parse_json(dispatch_job("convert", base::json_text(request), false, anywhere));
  }
  // pandoc's arguments when it writes `args`' format itself, the listing
  // running as it goes.
  static std::vector<std::string> listed(std::vector<std::string> args) {
    args.push_back("--lua-filter=/dev/fd/3");
    return args;
  }
  // pandoc's arguments, then what its writer filter is given, when a docx
  // is made: the document is read from `read` and written by the filter.
  std::vector<std::string> as_docx(std::vector<std::string> read, std::string_view output,
                                   const std::string& reference = "") const {
    read.insert(read.end(), {"-t", "json", "-o", "/dev/null", "--lua-filter=/dev/fd/3", "--lua-filter=/dev/fd/6",
                             "writer: " + in_private(output), "reference: " + reference});
    return read;
  }
  std::vector<std::vector<std::string>> pandoc_runs() const { return runs(logs_ / "pandoc.log"); }
  std::vector<std::vector<std::string>> office_runs() const { return runs(logs_ / "office.log"); }
  // Entries of the folder other than the fixtures, sorted.
  static std::vector<std::string> new_entries(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (std::find(std::begin(kFixtures), std::end(kFixtures), name) == std::end(kFixtures)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_, d_, bin_, logs_, tmp_;
  std::string saved_path_;
  std::optional<std::string> saved_tmpdir_;
};

const json kOk = json{{"ok", true}};
// nlohmann's json orders object keys, so this compares equal to the job's reply whatever order the
// job wrote them in.
json error(std::string_view message) { return json{{"error", std::string(message)}, {"ok", false}}; }

TEST_F(ConvertTest, RefusesBadRequestsBeforeRunningAnything) {
  // These obstacles are set up before the cases: a folder and a file under output names, a
  // dangling link, and an existing report.odt. There is also a link named where linked.pdf's odt
  // intermediate would go, pointing at a file that does not exist.
  fs::create_directory(d_ / "folder.docx");
  write_file(d_ / "taken.docx", "old");
  fs::create_symlink(root_ / "nowhere.docx", d_ / "dangling.docx");
  write_file(d_ / "report.odt", "old");
  fs::create_symlink(root_ / "elsewhere.odt", d_ / "linked.odt");
  // Sixty-one sources, one more than the sixty that PandocArgumentTable shows being accepted.
  const std::vector<json> sixty_one(61, p("a.md"));
  // A NUL byte must not cut a path short to one that exists.
  const auto cut = [&](std::string_view name) { return p(name) + std::string(1, '\0') + "/ignored"; };
  struct Case {
    json request;
    std::string message;
  };
  // Malformed or unreadable requests all answer "no such file": a non-object, a NUL inside a path,
  // sources that are not strings, too many sources, a missing, relative or folder-like output, a
  // link standing in the output's folders, or a missing reference. Formats are matched exactly, so
  // "PDF" is refused. A pdf output is refused when its intermediate name (report.odt, or the
  // dangling linked.odt) is taken.
  const Case cases[] = {
      {json("not an object"), "no such file"},
      {json{{"source", cut("a.md")}, {"output", p("x.docx")}, {"format", "docx"}}, "no such file"},
      {json{{"sources", {p("a.md"), cut("b.md")}}, {"output", p("x.docx")}, {"format", "docx"}}, "no such file"},
      {json{{"source", p("a.md")}, {"output", cut("x.docx")}, {"format", "docx"}}, "no such file"},
      {json{{"source", p("a.md")}, {"output", p("x.docx")}, {"reference", cut("template.docx")}, {"format", "docx"}},
       "no such file"},
      {json{{"sources", {1, 2}}, {"source", p("a.md")}, {"output", p("x.docx")}, {"format", "docx"}}, "no such file"},
      {json{{"sources", sixty_one}, {"output", p("x.docx")}, {"format", "docx"}}, "no such file"},
      {json{{"source", p("missing.md")}, {"output", p("x.docx")}, {"format", "docx"}}, "no such file"},
      {json{{"source", p("a.md")}, {"format", "docx"}}, "no such file"},
      {json{{"source", p("a.md")}, {"output", "x.docx"}, {"format", "docx"}}, "no such file"},
      {json{{"source", p("a.md")}, {"output", "/"}, {"format", "docx"}}, "no such file"},
      {json{{"source", p("a.md")}, {"output", p("x/..")}, {"format", "docx"}}, "no such file"},
      {json{{"source", p("a.md")}, {"output", p("dangling.docx/x.docx")}, {"format", "docx"}}, "no such file"},
      {json{{"source", p("a.md")}, {"output", p("x.docx")}, {"reference", p("gone.docx")}, {"format", "docx"}},
       "no such file"},
      {json{{"source", p("a.md")}, {"output", p("x.pdf")}, {"format", "PDF"}}, "format not allowed"},
      {json{{"source", p("a.md")}, {"output", p("x.docx")}}, "format not allowed"},
      {json{{"source", p("a.md")}, {"output", p("x.docx")}, {"format", 3}}, "format not allowed"},
      {json{{"source", p("a.md")}, {"output", p("x.doc")}, {"format", "doc"}}, "format not allowed"},
      {json{{"source", p("a.md")}, {"output", p("x.odt")}, {"format", "docx"}}, "format not allowed"},
      {json{{"sources", {p("a.md"), p("picture.png")}}, {"output", p("x.docx")}, {"format", "docx"}},
       "source not convertible"},
      {json{{"source", p("noext")}, {"output", p("x.docx")}, {"format", "docx"}}, "source not convertible"},
      {json{{"source", p("a.md")}, {"output", p("taken.docx")}, {"format", "docx"}}, "output exists"},
      {json{{"source", p("a.md")}, {"output", p("folder.docx")}, {"format", "docx"}}, "output exists"},
      {json{{"source", p("a.md")}, {"output", p("dangling.docx")}, {"format", "docx"}}, "output exists"},
      {json{{"source", p("a.md")}, {"output", p("report.pdf")}, {"format", "pdf"}}, "output exists"},
      {json{{"source", p("a.md")}, {"output", p("linked.pdf")}, {"format", "pdf"}}, "output exists"},
      {json{{"source", p("a.md")}, {"output", p("notes.txt/x.docx")}, {"format", "docx"}},
       base::system_error_text(EEXIST)},
      {json{{"source", p("a.md")}, {"output", p("notes.txt/sub/x.docx")}, {"format", "docx"}},
       base::system_error_text(ENOTDIR)},
      {json{{"source", p("a.md")}, {"output", p("x.odt")}, {"reference", p("template.docx")}, {"format", "odt"}},
       "reference does not fit"},
      {json{{"source", p("a.md")}, {"output", p("x.docx")}, {"reference", p("noext")}, {"format", "docx"}},
       "reference does not fit"},
      {json{{"source", p("a.md")}, {"output", p("x.html")}, {"reference", p("template.odt")}, {"format", "html"}},
       "reference does not fit"},
      {json{{"source", p("a.md")}, {"output", p("x.epub")}, {"reference", p("template.docx")}, {"format", "epub"}},
       "reference does not fit"},
  };
  // Every case is checked before the shared expectations below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    EXPECT_EQ(convert(c.request), error(c.message));
  }
  // No request reached pandoc, and neither the existing files nor the link targets were written.
  EXPECT_TRUE(pandoc_runs().empty());
  EXPECT_EQ(read_file(d_ / "taken.docx"), "old");
  EXPECT_EQ(read_file(d_ / "report.odt"), "old");
  EXPECT_FALSE(fs::exists(root_ / "elsewhere.odt"));
  EXPECT_FALSE(fs::exists(root_ / "nowhere.docx"));
}

// Each request runs pandoc exactly once with the listed arguments. --resource-path lists each
// source's folder in order, dropping only a repeat of the folder just before it. It is left out
// when a folder holds ':', its separator. "sources" wins over "source" and skips entries that are
// not strings, html adds --standalone, and dot parts of paths are resolved.
TEST_F(ConvertTest, PandocArgumentTable) {
  fs::create_directories(root_ / "e");
  fs::create_directories(root_ / "with:colon");
  write_file(root_ / "e" / "e.md", "e");
  write_file(root_ / "with:colon" / "k.md", "k");
  const std::string e = (root_ / "e" / "e.md").string();
  const std::string k = (root_ / "with:colon" / "k.md").string();
  const std::string rd = "--resource-path=" + d_.string();
  struct Case {
    json request;
    std::vector<std::string> args;
  };
  const std::vector<json> sixty(60, p("a.md"));
  std::vector<std::string> sixty_args(60, p("a.md"));
  sixty_args.push_back(rd);
  // With sixty sources the folder d_ appears once in --resource-path, since all sixty repeat it
  // one after another.
  const Case cases[] = {
      {json{{"sources", {p("a.md"), p("b.md")}}, {"output", p("out/book.docx")}, {"format", "docx"}},
       as_docx({p("a.md"), p("b.md"), rd}, "out/book.docx")},
      {json{{"sources", {p("a.md"), 7, nullptr}}, {"source", e}, {"output", p("one.odt")}, {"format", "odt"}},
       listed({p("a.md"), "-o", in_private("one.odt"), rd})},
      {json{{"source", p("notes.txt")}, {"output", p("page2.html")}, {"format", "html"}},
       listed({p("notes.txt"), "-o", in_private("page2.html"), rd, "--standalone"})},
      {json{{"sources", {p("page.html"), p("c.MARKDOWN")}}, {"output", p("book.EPUB")}, {"format", "epub"}},
       listed({p("page.html"), p("c.MARKDOWN"), "-o", in_private("book.EPUB"), rd})},
      {json{{"sources", {p("a.md"), e, p("b.md")}}, {"output", p("x.docx")}, {"format", "docx"}},
       as_docx({p("a.md"), e, p("b.md"), rd + ":" + (root_ / "e").string() + ":" + d_.string()}, "x.docx")},
      {json{{"sources", {p("a.md"), p("b.md"), e}}, {"output", p("y.docx")}, {"format", "docx"}},
       as_docx({p("a.md"), p("b.md"), e, rd + ":" + (root_ / "e").string()}, "y.docx")},
      {json{{"sources", {p("a.md"), k}}, {"output", p("z.docx")}, {"format", "docx"}},
       as_docx({p("a.md"), k}, "z.docx")},
      {json{{"source", p("a.md")}, {"output", p("r.docx")}, {"reference", p("template.docx")}, {"format", "docx"}},
       as_docx({p("a.md"), rd}, "r.docx", p("template.docx"))},
      {json{{"sources", sixty}, {"output", p("sixty.docx")}, {"format", "docx"}}, as_docx(sixty_args, "sixty.docx")},
      {json{{"source", (d_ / "sub" / ".." / "a.md").string()},
            {"output", (d_ / "new" / "." / "deep" / "n.odt").string()},
            {"format", "odt"}},
       listed({p("a.md"), "-o", in_private("new/deep/n.odt"), rd})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    // Removing the log per case leaves pandoc_runs holding only this case's run.
    fs::remove(logs_ / "pandoc.log");
    // d_/sub must exist for the last case's "sub/.." source to resolve.
    fs::create_directories(d_ / "sub");
    EXPECT_EQ(convert(c.request), kOk);
    ASSERT_EQ(pandoc_runs().size(), 1u);
    EXPECT_EQ(pandoc_runs()[0], c.args);
  }
  EXPECT_EQ(read_file(d_ / "out" / "book.docx"), "converted");
  EXPECT_TRUE(fs::is_directory(d_ / "new" / "deep"));
  // No format here is pdf, so LibreOffice never runs.
  EXPECT_TRUE(office_runs().empty());
}

// With a .docx reference, pandoc makes report.docx in the private folder and LibreOffice turns it
// into the pdf. The profile is passed as a file URL under TMPDIR and made with mode 0700.
TEST_F(ConvertTest, PdfGoesThroughAnIntermediateThatIsRemoved) {
  // The reference is judged before anything runs: an empty archive holds
  // nothing that leaves it.
  write_file(d_ / "template.docx", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  const json request{
      {"source", p("a.md")}, {"output", p("report.pdf")}, {"reference", p("template.docx")}, {"format", "pdf"}};
  EXPECT_EQ(convert(request), kOk);
  ASSERT_EQ(pandoc_runs().size(), 1u);
  EXPECT_EQ(pandoc_runs()[0],
            as_docx({p("a.md"), "--resource-path=" + d_.string()}, "report.docx", p("template.docx")));
  const auto office = office_runs();
  ASSERT_EQ(office.size(), 1u);
  const auto& args = office[0];
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0], "-env:UserInstallation=" + file_url((tmp_ / "orvane-atelier-office").string()));
  // The space in "tmp dir" must reach LibreOffice encoded as %20.
  EXPECT_NE(args[0].find("tmp%20dir/orvane-atelier-office"), std::string::npos);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 5),
            (std::vector<std::string>{"--headless", "--convert-to", "pdf", "--outdir"}));
  EXPECT_EQ(args[5], (d_ / "<private>").string());
  EXPECT_EQ(args[6], in_private("report.docx"));
  // pandoc's "converted" with LibreOffice's "pdf of " prefix shows the pdf came from the
  // intermediate.
  EXPECT_EQ(read_file(d_ / "report.pdf"), "pdf of converted");
  // Only the pdf remains: the intermediate and the private folder were removed.
  EXPECT_EQ(new_entries(d_), std::vector<std::string>{"report.pdf"});
  struct stat st {};
  ASSERT_EQ(stat((tmp_ / "orvane-atelier-office").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ConvertTest, WhatOfficeLeavesInItsPrivateFolderGoesWithIt) {
  setenv("FAKE_OFFICE", "litter", 1);
  // In "litter" mode LibreOffice leaves a nested folder and a link to logs_ in its outdir, and the
  // private folder must still go.
  EXPECT_EQ(convert({{"source", p("a.md")}, {"output", p("report.pdf")}, {"format", "pdf"}}), kOk);
  EXPECT_EQ(new_entries(d_), std::vector<std::string>{"report.pdf"});
  EXPECT_TRUE(fs::exists(logs_ / "office.log"));  // the link was removed, not followed
}

TEST_F(ConvertTest, UpperCaseExtensionEndsAsThatFileBesideAnExistingOne) {
  write_file(d_ / "Report.pdf", "keep me");
  EXPECT_EQ(convert({{"source", p("a.md")}, {"output", p("Report.PDF")}, {"format", "pdf"}}), kOk);
  EXPECT_EQ(read_file(d_ / "Report.PDF"), "pdf of converted");
  EXPECT_EQ(read_file(d_ / "Report.pdf"), "keep me");
  // Index 2 is the value after "-o": without a reference the intermediate is odt, named from the
  // output's stem.
  EXPECT_EQ(pandoc_runs()[0][2], in_private("Report.odt"));
  EXPECT_EQ(new_entries(d_), (std::vector<std::string>{"Report.PDF", "Report.pdf"}));
}

// A failing tool's reply is its stderr, or its stdout when stderr is blank, and no output or
// intermediate is left. In "fail" mode stderr holds 3000 a's, 2000 b's and two newlines, and the
// reply is the 2000 b's. The earlier a's are dropped and the blank lines trimmed. A pandoc failure
// on the way to pdf never starts LibreOffice.
TEST_F(ConvertTest, FailuresAnswerTheToolsWordsAndLeaveNoIntermediate) {
  const std::string tail(2000, 'b');
  struct Case {
    const char* pandoc;
    const char* office;
    std::string format;
    std::string message;
    std::size_t office_runs;
  };
  const Case cases[] = {
      {"fail", "", "docx", tail, 0},
      {"fail-stdout", "", "docx", "only on stdout", 0},
      {"silent", "", "docx", "no output written", 0},
      {"fail", "", "pdf", tail, 0},
      {"", "fail", "pdf", "office broke", 1},
      {"", "silent", "pdf", "no output written", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pandoc) + "/" + c.office + "/" + c.format);
    // Each case counts only its own LibreOffice runs.
    fs::remove(logs_ / "office.log");
    setenv("FAKE_PANDOC", c.pandoc, 1);
    setenv("FAKE_OFFICE", c.office, 1);
    EXPECT_EQ(convert({{"source", p("a.md")}, {"output", p("out." + c.format)}, {"format", c.format}}),
              error(c.message));
    EXPECT_EQ(office_runs().size(), c.office_runs);
    EXPECT_TRUE(new_entries(d_).empty()) << new_entries(d_).front();
  }
}

// Each "slow" run sleeps 0.4 s between its start and end marks, so "start end start end" shows
// that the two conversions used the shared profile one after the other.
TEST_F(ConvertTest, SimultaneousPdfConversionsTakeTurnsOnTheProfile) {
  setenv("FAKE_OFFICE", "slow", 1);
  json first, second;
  std::thread one([&] { first = convert({{"source", p("a.md")}, {"output", p("one.pdf")}, {"format", "pdf"}}); });
  std::thread two([&] { second = convert({{"source", p("b.md")}, {"output", p("two.pdf")}, {"format", "pdf"}}); });
  one.join();
  two.join();
  EXPECT_EQ(first, kOk);
  EXPECT_EQ(second, kOk);
  EXPECT_EQ(read_file(logs_ / "office.times"), "start\nend\nstart\nend\n");
  EXPECT_EQ(new_entries(d_), (std::vector<std::string>{"one.pdf", "two.pdf"}));
}

// A profile folder someone else could have prepared is never used: the
// one in the user's runtime folder is, with one line saying so; without a
// runtime folder the conversion is refused.
TEST_F(ConvertTest, AProfileFolderOthersCouldTamperWithIsNotUsed) {
  // The profile under TMPDIR is made unfit in three ways: open to all, a link, or owned by user
  // 65534.
  const fs::path profile = tmp_ / "orvane-atelier-office";
  const fs::path runtime = root_ / "runtime";
  fs::create_directory(runtime);
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"open to others",
       [&] {
         fs::create_directory(profile);
         fs::permissions(profile, fs::perms::all);
       }},
      {"a link", [&] { fs::create_directory_symlink(root_, profile); }},
      {"another user's",
       [&] {
         fs::create_directory(profile);
         fs::permissions(profile, fs::perms::owner_all);
         if (chown(profile.c_str(), 65534, 65534) != 0) FAIL() << "chown: " << errno;
       }},
  };
  for (const auto& c : cases) {
    // Changing a folder's owner needs root, so that case runs only as root.
    if (std::string(c.name) == "another user's" && geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    c.make();
    {
      // The inner block restores XDG_RUNTIME_DIR before the next ScopedEnv sets it.
      ov_test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
      EXPECT_EQ(convert({{"source", p("a.md")}, {"output", p("out.pdf")}, {"format", "pdf"}}),
                error("office profile folder not private"));
      EXPECT_TRUE(office_runs().empty());
    }
    ov_test::ScopedEnv own_runtime("XDG_RUNTIME_DIR", runtime.string());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(convert({{"source", p("a.md")}, {"output", p("out.pdf")}, {"format", "pdf"}}), kOk);
    // A fallback that works is announced with one line on stderr, naming both folders.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "The office profile folder " + profile.string() +
                                                            " is not this user's own: using " +
                                                            (runtime / "orvane-atelier-office").string() + "\n");
    ASSERT_EQ(office_runs().size(), 1u);
    EXPECT_EQ(office_runs()[0][0], "-env:UserInstallation=" + file_url((runtime / "orvane-atelier-office").string()));
    EXPECT_EQ(new_entries(d_), std::vector<std::string>{"out.pdf"});
    // Clearing the output, the log and the profile lets the next case start as if nothing had run.
    fs::remove(d_ / "out.pdf");
    fs::remove(logs_ / "office.log");
    fs::remove(profile);
  }
}

// lowercase_extension gives the last extension in lowercase, or "" for a dot file, a trailing dot,
// no extension, "..", a byte outside ASCII, or a dot only in a folder's name. file_url
// percent-encodes the space, ü's UTF-8 bytes, %, # and ?. dedup_paths drops only a repeat of the
// path just before it. join_search_paths refuses a path holding ':'. source_dirs gives "/" for a
// file at the root.
TEST(ConvertHelpers, ExtensionsAndUrls) {
  const std::pair<std::string, std::string> extensions[] = {
      {"/d/Report.PDF", "pdf"}, {"/d/.bashrc", ""}, {"/d/a.tar.GZ", "gz"}, {"/d/noext", ""}, {"/d/..", ""},
      {"/d/a.\xff", ""},        {"/d/trail.", ""},  {"/d.x/name", ""},
  };
  for (const auto& [path, ext] : extensions) EXPECT_EQ(lowercase_extension(path), ext) << path;
  EXPECT_EQ(file_url("/tmp/a b/ü%#?"), "file:///tmp/a%20b/%C3%BC%25%23%3F");
  std::vector<std::string> dirs = {"/a", "/b", "/a"};
  dedup_paths(dirs);
  EXPECT_EQ(join_search_paths(dirs), "/a:/b:/a");
  dirs = {"/a", "/a", "/b"};
  dedup_paths(dirs);
  EXPECT_EQ(join_search_paths(dirs), "/a:/b");
  EXPECT_EQ(join_search_paths({"/a", "/b:c"}), std::nullopt);
  EXPECT_EQ(source_dirs({"/x/a.md", "/b.md"}), (std::vector<std::string>{"/x", "/"}));
}

}  // namespace
}  // namespace orvane::atelier
