// What the converters are given to read and what they are told: the
// verdict on each thing a document names, the readable part of a folder
// that holds one reserved to the program, and the converters' environment.
#include "convert_listing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "convert_budget.hpp"
#include "convert_package.hpp"
#include "convert_raw.hpp"
#include "convert_request.hpp"
#include "converter_process.hpp"
#include "support.hpp"

#ifdef OV_E2E_BLOCKING_FS
#include "blocking_mount.hpp"
#endif

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;
using ov_test::write_file;

class ListingVerdicts : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path());
    open_ = root_ / "open";
    fs::create_directories(open_ / "res");
    fs::create_directories(root_ / "outside");
    write_file(open_ / "pic.png", "picture");
    write_file(open_ / "res" / "cookies", "reserved");
    write_file(root_ / "outside" / "s.png", "secret");
    fs::create_symlink(root_ / "outside" / "s.png", open_ / "link.png");
    (void)scope_->scope_add_folder(open_.string(), true);
  }
  ListingContext context(const std::string& format) const {
    ListingContext c;
    c.format = format;
    c.folders = {open_.string()};
    c.search = {open_.string()};
    c.cwd = open_.string();
    c.reserved = {(open_ / "res").string()};
    c.scope = &*scope_;
    return c;
  }

  ov_test::TempDir dir_;
  fs::path root_, open_;
  ov_test::TestScope scope_ = ov_test::scope_opening({});
};

TEST_F(ListingVerdicts, LocalFilesInsideAreKeptOthersRefusedAddressesLeftOutBeyondHtml) {
  struct Case {
    Listed kind;
    std::string text;
    Verdict docx;
    Verdict html;
  };
  const Verdict keep = Verdict::keep, out = Verdict::leave_out, refuse = Verdict::refuse;
  const Case cases[] = {
      {Listed::picture, "pic.png", keep, keep},
      {Listed::picture, "pic.png?v=1#top", keep, keep},
      {Listed::picture, "missing.png", keep, keep},
      {Listed::picture, "data:image/png;base64,AAAA", keep, keep},
      {Listed::picture, "/etc/passwd", refuse, refuse},
      {Listed::picture, "%2Fetc%2Fpasswd", refuse, refuse},
      {Listed::picture, "file:///etc/passwd", refuse, refuse},
      {Listed::picture, "../outside/s.png", refuse, refuse},
      {Listed::picture, "link.png", refuse, refuse},
      {Listed::picture, "res/cookies", refuse, refuse},
      {Listed::picture, "/proc/self/environ", refuse, refuse},
      {Listed::picture, "https://example.invalid/x.png", out, keep},
      {Listed::metadata, "pic.png", keep, keep},
      {Listed::metadata, "/etc/passwd", refuse, refuse},
      {Listed::metadata, "http://example.invalid/a.css", out, keep},
      {Listed::raw, "html\n<a href=\"/etc/passwd\">a link</a>", keep, keep},
      {Listed::raw, "html\n<img src=\"pic.png\" alt=x>", keep, keep},
      {Listed::raw, "html\n<IMG SRC='/etc/passwd'>", refuse, refuse},
      {Listed::raw, "html\n<img src=/etc/passwd>", refuse, refuse},
      {Listed::raw, "html\n<img src=\"&#47;etc&#x2F;passwd\">", refuse, refuse},
      {Listed::raw, "html\n<img src=\"&sol;etc&sol;passwd\">", refuse, refuse},
      {Listed::raw, "html\n<img srcset=\"pic.png 1x, /etc/passwd 2x\">", refuse, refuse},
      {Listed::raw, "html\n<p style=\"background: url( '/etc/passwd' )\">", refuse, refuse},
      {Listed::raw, "html\n<style>@import \"/etc/passwd\";</style>", refuse, refuse},
      {Listed::raw, "html\n<p style=\"background: url(&#39;/etc/passwd&#39;)\">", refuse, refuse},
      {Listed::raw, "html\n<iframe src=\"http://example.invalid/\"></iframe>", out, keep},
      {Listed::raw, "opendocument\n<draw:image xlink:href=\"/etc/passwd\"/>", refuse, refuse},
      {Listed::raw, "opendocument\n<text:a xlink:href=\"https://example.invalid/\">x</text:a>", keep, keep},
      {Listed::raw, "openxml\n<w:instrText> INCLUDETEXT \"pic.png\" </w:instrText>", refuse, refuse},
      {Listed::raw, "latex\n\\includegraphics{/etc/passwd}", keep, keep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.kind)) + " " + c.text);
    EXPECT_EQ(judge_reference(c.kind, c.text, context("docx")), c.docx);
    EXPECT_EQ(judge_reference(c.kind, c.text, context("html")), c.html);
  }
}

// A name is judged as the reader that fetches it reads it: pandoc's tag
// parser for raw html (references with or without ";", hexadecimal or
// decimal, named), its unescaping of a picture's source (each valid
// escape decoded, an invalid one kept), an office's XML parser for raw
// office XML (attributes whatever their prefix); what may read two ways
// refuses.
// Raw office XML is read as an XML parser reads it: a name of any script,
// in a tag or a prefix, is a name; a tag that is not read here refuses;
// a field's word is read with its references decoded and its runs joined.
TEST_F(ListingVerdicts, RawOfficeXmlIsReadAsAnXmlParserReadsIt) {
  const Verdict keep = Verdict::keep, refuse = Verdict::refuse;
  const std::pair<std::string, Verdict> cases[] = {
      {"opendocument\n<draw:frame><\xC3\xB6:image "
       "xmlns:\xC3\xB6=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
       "xlink:href=\"file:///etc/passwd\"/></draw:frame>",
       refuse},
      {"opendocument\n<\xE6\x97\xA5:image xlink:href=\"/etc/passwd\"/>", refuse},
      {"opendocument\n<draw:image \xC3\xB6:href=\"/etc/passwd\"/>", refuse},
      {"opendocument\n< draw:image xlink:href=\"/etc/passwd\"/>", refuse},
      {"opendocument\n<draw:image xlink:href=\"data:,x\"xlink:type=\"simple\"/>", refuse},
      {"opendocument\n<draw:image xlink:href=/etc/passwd/>", refuse},
      {"opendocument\n<?xml version=\"1.0\"?><draw:image xlink:href=\"data:,x\"/>", refuse},
      {"opendocument\n<![CDATA[x]]>", refuse},
      {"opendocument\n<text:p>un<!-- <draw:image xlink:href=\"/etc/passwd\"/> -->fold</text:p>", keep},
      {"opendocument\n<\xC3\xB6:p xmlns:\xC3\xB6=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">x</\xC3\xB6:p>",
       keep},
      {"openxml\n<w:instrText> INCLUDETEX&#84; \"pic.png\" </w:instrText>", refuse},
      {"openxml\n<w:instrText> INCLUDEPICTUR&#69; \"pic.png\" </w:instrText>", refuse},
      {"openxml\n<w:instrText> INCLUDEPICTUR&#x45; \"pic.png\" </w:instrText>", refuse},
      {"openxml\n<w:fldSimple w:instr=\"INCLUDETEX&#x54; pic.png\"/>", refuse},
      {"openxml\n<w:r><w:instrText>INCLUDEPIC</w:instrText></w:r><w:r><w:instrText>TURE \"pic.png\""
       "</w:instrText></w:r>",
       refuse},
      {"openxml\n<w:r><w:t>PICTURE &amp; TEXT</w:t></w:r>", keep},
  };
  for (const auto& [text, verdict] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(judge_reference(Listed::raw, text, context("pdf")), verdict);
  }
}

// An SVG picture is read for what it loads as it is drawn, wherever a
// document names it: as a picture, in raw html, as a cover; each file it
// names must be readable as the picture itself is, from its own folder.
TEST_F(ListingVerdicts, AnSvgPictureIsReadForWhatItLoads) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">";
  const std::string secret = (root_ / "outside" / "s.png").string();
  const Verdict keep = Verdict::keep, out = Verdict::leave_out, refuse = Verdict::refuse;
  struct Case {
    const char* name;
    std::string content;
    Verdict docx;
    Verdict html;
  };
  const Case cases[] = {
      {"xlink", svg + "<image xlink:href=\"file://" + secret + "\"/></svg>", refuse, refuse},
      {"href", svg + "<image href=\"file://" + secret + "\"/></svg>", refuse, refuse},
      {"absolute", svg + "<image href=\"" + secret + "\"/></svg>", refuse, refuse},
      {"escaping", svg + "<image href=\"../outside/s.png\"/></svg>", refuse, refuse},
      {"escaping, escaped", svg + "<image href=\"%2E%2E/outside/s.png\"/></svg>", refuse, refuse},
      {"reserved", svg + "<use href=\"res/cookies#a\"/></svg>", refuse, refuse},
      {"link", svg + "<image href=\"link.png\"/></svg>", refuse, refuse},
      {"prefixed", svg + "<image q:href=\"/etc/passwd\" xmlns:q=\"http://www.w3.org/1999/xlink\"/></svg>", refuse,
       refuse},
      {"reference", svg + "<image href=\"&#47;etc&#47;passwd\"/></svg>", refuse, refuse},
      {"url attribute", svg + "<rect fill=\"url(file:///etc/passwd)\"/></svg>", refuse, refuse},
      {"url style", svg + "<rect style=\"fill: url('/etc/passwd')\"/></svg>", refuse, refuse},
      {"style", svg + "<style><![CDATA[rect { fill: url(/etc/passwd) }]]></style></svg>", refuse, refuse},
      {"import", svg + "<style>@import \"file:///etc/passwd\";</style></svg>", refuse, refuse},
      {"entity", "<!DOCTYPE svg [<!ENTITY e \"/etc/passwd\">]>" + svg + "<image href=\"&e;\"/></svg>", refuse, refuse},
      {"another scheme", svg + "<image href=\"vnd.sun.star.expand:$BRAND_BASE_DIR/x.png\"/></svg>", refuse, refuse},
      {"inner", svg + "<image href=\"inner.svg\"/></svg>", refuse, refuse},
      {"inside", svg + "<image href=\"pic.png\"/><use xlink:href=\"#a\"/><rect fill=\"url(#g)\"/></svg>", keep, keep},
      {"data", svg + "<image href=\"data:image/png;base64,AAAA\"/></svg>", keep, keep},
      {"hyperlink", svg + "<a xlink:href=\"file:///etc/passwd\"><text>x</text></a></svg>", keep, keep},
      {"declared",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
       "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n" +
           svg + "</svg>",
       keep, keep},
      {"web", svg + "<image href=\"https://example.invalid/x.png\"/></svg>", out, keep},
  };
  write_file(open_ / "inner.svg", svg + "<image href=\"/etc/passwd\"/></svg>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Named .svg, or named as another kind of picture: an office tells a
    // picture by its content.
    for (const char* name : {"drawing.svg", "drawing.png"}) {
      write_file(open_ / name, c.content);
      EXPECT_EQ(judge_reference(Listed::picture, name, context("docx")), c.docx) << name;
      EXPECT_EQ(judge_reference(Listed::picture, name, context("html")), c.html) << name;
      EXPECT_EQ(judge_reference(Listed::raw, std::string("html\n<img src=\"") + name + "\">", context("pdf")), c.docx)
          << name;
      EXPECT_EQ(judge_reference(Listed::metadata, name, context("epub")), c.docx) << name;
    }
  }
  // Compressed, as an office reads one too.
  write_file(open_ / "drawing.svg", cases[0].content);
  ASSERT_EQ(std::system(("gzip -n -f '" + (open_ / "drawing.svg").string() + "'").c_str()), 0);
  fs::rename(open_ / "drawing.svg.gz", open_ / "drawing.svgz");
  EXPECT_EQ(judge_reference(Listed::picture, "drawing.svgz", context("pdf")), refuse);
  // A picture of another kind is not read for references.
  EXPECT_EQ(judge_reference(Listed::picture, "pic.png", context("pdf")), keep);
}

// A name that leads outside the readable folders, into the program's
// reserved one or through an SVG picture beside the document, is refused
// by its text: whether a file is there or not, the answer is the same.
TEST_F(ListingVerdicts, ANameLeadingOutsideAnswersAlikeWhetherItsFileIsThereOrNot) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
  const std::string outside = (root_ / "outside").string();
  write_file(open_ / "near.svg", svg + "<image href=\"" + outside + "/s.png\"/></svg>");
  write_file(open_ / "far.svg", svg + "<image href=\"" + outside + "/none.png\"/></svg>");
  const std::pair<std::string, std::string> pairs[] = {
      {outside + "/s.png", outside + "/none.png"},
      {"../outside/s.png", "../outside/none.png"},
      {"file://" + outside + "/s.png", "file://" + outside + "/none.png"},
      {"res/cookies", "res/none"},
      {(open_ / "res" / "cookies").string(), (open_ / "res" / "none").string()},
      {"/etc/passwd", "/etc/passwdX"},
      {"near.svg", "far.svg"},
  };
  for (const auto& [there, missing] : pairs) {
    for (const auto& name : {there, missing}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(judge_reference(Listed::picture, name, context("odt")), Verdict::refuse);
      EXPECT_EQ(judge_reference(Listed::metadata, name, context("epub")), Verdict::refuse);
      EXPECT_EQ(judge_reference(Listed::raw, "html\n<img src=\"" + name + "\">", context("epub")), Verdict::refuse);
    }
  }
  // Inside, a picture that is not there is passed over, as pandoc does.
  EXPECT_EQ(judge_reference(Listed::picture, "none.png", context("odt")), Verdict::keep);
}

// The check of a conversion has a budget of lookups and bytes and a
// deadline; past any of them it refuses, and says so.
TEST_F(ListingVerdicts, PicturesThatNameOneAnotherAreEachReadOnceWithinTheBudget) {
  constexpr int kTimes = 60;
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
  // a.svg draws b.svg sixty times, b.svg c.svg, and so on to pic.png:
  // 60⁴ pictures drawn, five files to read.
  const char* chain[] = {"a.svg", "b.svg", "c.svg", "d.svg", "pic.png"};
  for (int i = 0; i < 4; ++i) {
    std::string content = svg;
    for (int n = 0; n < kTimes; ++n) content += std::string("<image href=\"") + chain[i + 1] + "\"/>";
    write_file(open_ / chain[i], content + "</svg>");
  }
  {
    CheckBudget budget(1u << 20, 20);
    ListingContext c = context("odt");
    c.budget = &budget;
    EXPECT_EQ(judge_reference(Listed::picture, "a.svg", c), Verdict::keep);
    EXPECT_FALSE(budget.spent());
  }
  const struct {
    const char* name;
    std::size_t bytes, lookups;
    CheckBudget::Clock::duration time;
  } short_of[] = {
      {"lookups", 1u << 20, 3, std::chrono::minutes(1)},
      {"bytes", 100, 20, std::chrono::minutes(1)},
      {"time", 1u << 20, 20, std::chrono::seconds(0)},
  };
  for (const auto& budgeted : short_of) {
    SCOPED_TRACE(budgeted.name);
    CheckBudget budget(budgeted.bytes, budgeted.lookups, budgeted.time);
    ListingContext c = context("odt");
    c.budget = &budget;
    EXPECT_EQ(judge_reference(Listed::picture, "a.svg", c), Verdict::refuse);
    EXPECT_TRUE(budget.spent());
  }
}

// The listing answers each item it is asked about; once the check has run
// out of time, it refuses and its end says why.
TEST_F(ListingVerdicts, AListingPastItsDeadlineEndsWithTooMuchToCheck) {
  const struct {
    CheckBudget::Clock::duration time;
    char answer;
    std::optional<std::string> error;
  } cases[] = {
      {std::chrono::minutes(1), 'k', std::nullopt},
      {std::chrono::seconds(0), 'x', std::string(kTooMuchToCheck)},
  };
  for (const auto& c : cases) {
    CheckBudget budget(1u << 20, 20, c.time);
    ListingContext listed = context("odt");
    listed.budget = &budget;
    auto listing = DocumentListing::start(listed);
    ASSERT_TRUE(listing.has_value());
    const auto fds = (*listing)->child_fds();
    ASSERT_EQ(::write(fds[1], "Ipic.png", 9), 9);
    char answer = 0;
    ASSERT_EQ(::read(fds[2], &answer, 1), 1);
    EXPECT_EQ(answer, c.answer);
    const auto ended = (*listing)->finish();
    EXPECT_EQ(ended ? std::nullopt : std::optional<std::string>(ended.error()), c.error);
  }
}

#ifdef OV_E2E_BLOCKING_FS

// A name that leads outside is never looked up: on a share that hangs,
// as one whose server is gone, no lookup starts, whichever way the name
// leads there.
TEST_F(ListingVerdicts, ANameLeadingOutsideIsNeverLookedUp) {
  using namespace std::chrono_literals;
  e2e::BlockingMount share((root_ / "share").string());
  if (!share.mounted()) GTEST_SKIP() << "the FUSE mount could not be made here (" << share.path() << ")";
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
  write_file(open_ / "beside.svg", svg + "<image href=\"" + share.path() + "/s.png\"/></svg>");
  const std::pair<Listed, std::string> names[] = {
      {Listed::picture, share.path() + "/s.png"},
      {Listed::picture, "../share/s.png"},
      {Listed::picture, "file://" + share.path() + "/s.png"},
      {Listed::picture, "beside.svg"},
      {Listed::metadata, share.path() + "/s.css"},
      {Listed::raw, "html\n<img src=\"../share/sub/s.png\">"},
  };
  auto verdicts = std::async(std::launch::async, [&] {
    std::vector<Verdict> out;
    for (const auto& [kind, name] : names) out.push_back(judge_reference(kind, name, context("odt")));
    return out;
  });
  // Generous: a lookup there would wait at the gate for good.
  const bool answered = verdicts.wait_for(30s) == std::future_status::ready;
  const std::string looked = share.next_event(100ms);
  share.gate(true);  // lets a lookup that started end
  EXPECT_TRUE(answered);
  EXPECT_EQ(looked, "");
  EXPECT_EQ(verdicts.get(), std::vector<Verdict>(std::size(names), Verdict::refuse));
}

#endif

// The parts of an office package (a reference document) are judged as raw
// office XML is; a name inside the package passes.
TEST(OfficePackage, ItsPartsAreJudgedAsRawOfficeXml) {
  ov_test::TempDir dir;
  // Writes pandoc's own reference of `kind` with `part` replaced by
  // `content` (or added), and answers package_is_plain of it.
  const auto judged = [&](const char* kind, const std::string& part, const std::string& content) {
    const fs::path script = dir / "make.py";
    write_file(dir / "part", content);
    write_file(script, R"py(
import io, subprocess, sys, zipfile
kind, part, content, out = sys.argv[1], sys.argv[2], open(sys.argv[3], "rb").read(), sys.argv[4]
data = subprocess.run(["pandoc", "--print-default-data-file", "reference." + kind], capture_output=True, check=True).stdout
source = zipfile.ZipFile(io.BytesIO(data))
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
    for name in source.namelist():
        if name != part:
            target.writestr(name, source.read(name))
    if part:
        target.writestr(part, content)
)py");
    const fs::path out = dir / (std::string("ref.") + kind);
    fs::remove(out);
    const std::string command = "python3 '" + script.string() + "' " + kind + " '" + part + "' '" +
                                (dir / "part").string() + "' '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return package_is_plain(ov_test::read_file(out));
  };
  const std::string styles =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
      "<office:master-styles><style:master-page style:name=\"Standard\"><style:header><text:p>"
      "<draw:frame><draw:image xlink:href=\"@\"/></draw:frame></text:p></style:header></style:master-page>"
      "</office:master-styles></office:document-styles>";
  const auto header = [&](const std::string& target) {
    return styles.substr(0, styles.find('@')) + target + styles.substr(styles.find('@') + 1);
  };
  const std::string document_rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"@\"@/>"
      "</Relationships>";
  const auto relation = [&](const std::string& target, const std::string& mode) {
    std::string text = document_rels;
    text.replace(text.find('@'), 1, target);
    text.replace(text.find('@'), 1, mode.empty() ? "" : " TargetMode=\"" + mode + "\"");
    return text;
  };
  const std::string field =
      "<?xml version=\"1.0\"?><w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:p><w:r><w:instrText xml:space=\"preserve\">@</w:instrText></w:r></w:p></w:hdr>";
  const auto instruction = [&](const std::string& text) {
    return field.substr(0, field.find('@')) + text + field.substr(field.find('@') + 1);
  };
  EXPECT_TRUE(judged("odt", "", ""));
  EXPECT_TRUE(judged("docx", "", ""));
  EXPECT_TRUE(judged("odt", "styles.xml", header("Pictures/logo.png")));
  EXPECT_TRUE(judged("odt", "styles.xml", header("data:image/png;base64,AAAA")));
  EXPECT_FALSE(judged("odt", "styles.xml", header("file:///etc/passwd")));
  EXPECT_FALSE(judged("odt", "styles.xml", header("/etc/passwd")));
  EXPECT_FALSE(judged("odt", "styles.xml", header("../outside/secret.png")));
  EXPECT_FALSE(judged("odt", "styles.xml", header("Pictures/%2E%2E/%2E%2E/secret.png")));
  EXPECT_FALSE(judged("odt", "content.xml", header("file:///etc/passwd")));
  EXPECT_FALSE(judged("odt", "styles.xml", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>"));
  EXPECT_TRUE(judged("docx", "word/_rels/document.xml.rels", relation("media/image1.png", "")));
  EXPECT_TRUE(judged("docx", "word/_rels/document.xml.rels", relation("../media/image1.png", "Internal")));
  EXPECT_FALSE(judged("docx", "word/_rels/document.xml.rels", relation("file:///etc/passwd", "External")));
  EXPECT_FALSE(judged("docx", "word/_rels/document.xml.rels", relation("../outside/s.png", "External")));
  EXPECT_TRUE(judged("docx", "word/header1.xml", instruction(" PAGE ")));
  EXPECT_FALSE(judged("docx", "word/header1.xml", instruction(" INCLUDEPICTURE \"file:///etc/passwd\" ")));
  EXPECT_FALSE(judged("docx", "word/header1.xml", instruction(" INCLUDETEX&#84; \"/etc/passwd\" ")));
  EXPECT_FALSE(judged("odt", "Pictures/a.svg",
                      "<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"file:///etc/passwd\"/></svg>"));
  EXPECT_FALSE(package_is_plain("not a zip archive"));
}

// A zip archive of stored parts: each part's content at its own place,
// and the directory's entries, each naming a part by its index.
std::string stored_archive(const std::vector<std::string>& parts,
                           const std::vector<std::pair<std::string, std::size_t>>& entries) {
  const auto number = [](std::string& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  std::string out;
  std::vector<std::uint32_t> offsets;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    const std::string name = "part" + std::to_string(i);
    out += "PK\x03\x04";
    for (const auto& [value, size] : {std::pair{20u, 2}, {0u, 2}, {0u, 2}, {0u, 4}, {0u, 4}}) number(out, value, size);
    number(out, static_cast<std::uint32_t>(parts[i].size()), 4);
    number(out, static_cast<std::uint32_t>(parts[i].size()), 4);
    number(out, static_cast<std::uint32_t>(name.size()), 2);
    number(out, 0, 2);
    out += name + parts[i];
  }
  const auto directory = static_cast<std::uint32_t>(out.size());
  for (const auto& [name, part] : entries) {
    out += "PK\x01\x02";
    for (const auto& [value, size] : {std::pair{20u, 2}, {20u, 2}, {0u, 2}, {0u, 2}, {0u, 4}, {0u, 4}})
      number(out, value, size);
    number(out, static_cast<std::uint32_t>(parts[part].size()), 4);
    number(out, static_cast<std::uint32_t>(parts[part].size()), 4);
    number(out, static_cast<std::uint32_t>(name.size()), 2);
    for (int i = 0; i < 4; ++i) number(out, 0, 2);
    number(out, 0, 4);
    number(out, offsets[part], 4);
    out += name;
  }
  const auto size = static_cast<std::uint32_t>(out.size()) - directory;
  out += "PK\x05\x06";
  number(out, 0, 4);
  number(out, static_cast<std::uint32_t>(entries.size()), 2);
  number(out, static_cast<std::uint32_t>(entries.size()), 2);
  number(out, size, 4);
  number(out, directory, 4);
  number(out, 0, 2);
  return out;
}

// Each part of a package is read once: a directory that names one part
// many times is refused, and what the parts hold counts against the
// conversion's budget.
TEST(OfficePackage, EachPartIsReadOnceWithinTheBudget) {
  const std::string zeros(1u << 20, '\0');
  std::vector<std::pair<std::string, std::size_t>> named;
  for (int i = 0; i < 500; ++i) named.emplace_back("entry" + std::to_string(i), 0);
  EXPECT_FALSE(package_is_plain(stored_archive({zeros}, named)));
  EXPECT_TRUE(package_is_plain(stored_archive({zeros}, {{"entry", 0}})));

  const std::vector<std::string> parts(8, std::string(256u << 10, '\0'));
  std::vector<std::pair<std::string, std::size_t>> each;
  for (std::size_t i = 0; i < parts.size(); ++i) each.emplace_back("entry" + std::to_string(i), i);
  const std::string package = stored_archive(parts, each);
  CheckBudget roomy(4u << 20);
  EXPECT_TRUE(package_is_plain(package, roomy));
  CheckBudget tight(1u << 20);
  EXPECT_FALSE(package_is_plain(package, tight));
  EXPECT_TRUE(tight.spent());
}

// A record's first byte names its kind; any other byte is no kind, and
// the document is refused.
TEST(ListingProtocol, OnlyTheThreeKindBytesNameAKind) {
  EXPECT_EQ(listed_kind('I'), Listed::picture);
  EXPECT_EQ(listed_kind('R'), Listed::raw);
  EXPECT_EQ(listed_kind('M'), Listed::metadata);
  for (const char byte : {'Z', 'i', 'k', '\0'}) EXPECT_FALSE(listed_kind(byte)) << int(byte);
}

TEST_F(ListingVerdicts, NamesAreDecodedAsTheirReaderDecodesThem) {
  fs::create_directories(open_ / "%zz");
  fs::create_directories(open_ / "abc:%zz");
  struct Case {
    Listed kind;
    std::string text;
    Verdict verdict;
  };
  const Verdict keep = Verdict::keep, out = Verdict::leave_out, refuse = Verdict::refuse;
  const Case cases[] = {
      {Listed::raw, "html\n<img src=\"&#47etc&#47passwd\">", refuse},
      {Listed::raw, "html\n<img src=\"..&#x2Foutside&#X2F;s.png\">", refuse},
      {Listed::raw, "html\n<img src=\"&period;&period;&sol;outside&sol;s.png\">", refuse},
      {Listed::raw, "html\n<img src=\"&NewLine;/etc/passwd\">", refuse},
      {Listed::raw, "html\n<img src=\"/etc/passwd&#0;.png\">", refuse},
      {Listed::raw, "html\n<img src=\"/etc/passwd&#x80;\">", refuse},
      {Listed::raw, "html\n<img src=\"&#;/etc/passwd\">", refuse},
      {Listed::raw, "html\n<img src=\"&bogus;/etc/passwd\">", refuse},
      {Listed::raw, "html\n<img src=\"pic.png?a&amp=/etc/passwd\">", refuse},
      {Listed::raw, "html\n<img src=\"pic&period;png\">", keep},
      {Listed::raw, "html\n<img src=\"pic.png?a=1&b=2&sol\">", keep},
      {Listed::raw, "html\n<img src=\"pic.png?a=1&amp;b=2\">", keep},
      {Listed::raw, "html\n<img src=\" ../outside/s.png\">", refuse},
      {Listed::raw, "html\n<img src=\"abc:%zz/../../outside/s.png\">", refuse},
      {Listed::raw, "html\n<base href=\"file:///etc/\"><img src=\"passwd\">", refuse},
      {Listed::picture, "%zz/..%2F..%2Foutside%2Fs.png", refuse},
      {Listed::picture, "%zz/..%2Fpic.png", keep},
      {Listed::picture, "pic%2Epng", keep},
      {Listed::picture, "file://localhost/etc/passwd", refuse},
      {Listed::picture, "file:../outside/s.png", refuse},
      {Listed::picture, std::string("pic.png\0/etc/passwd", 19), refuse},
      {Listed::picture, "/etc/passwd%00.png", refuse},
      {Listed::raw, "opendocument\n<draw:image q:href=\"/etc/passwd\" xmlns:q=\"http://www.w3.org/1999/xlink\"/>",
       refuse},
      {Listed::raw, "opendocument\n<draw:image xlink:href=\"pic.png\"/>", refuse},
      {Listed::raw, "opendocument\n<draw:image xlink:href=\"https://example.invalid/x.png\"/>", out},
      {Listed::raw, "opendocument\n<draw:image xlink:href=\"vnd.sun.star.pkg://file%3A%2F%2F%2Fx.zip/a.png\"/>",
       refuse},
      {Listed::raw, "opendocument\n<draw:image xlink:href=\"&#104;ttps://example.invalid/x.png\"/>", out},
      {Listed::raw, "opendocument\n<draw:image xlink:href=\"&#104ttps://example.invalid/x.png\"/>", refuse},
      {Listed::raw, "opendocument\n<!DOCTYPE d [<!ENTITY e \"/etc/passwd\">]><draw:image xlink:href=\"&e;\"/>", refuse},
      {Listed::raw,
       "opendocument\n<text:a xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
       "xlink:href=\"/etc/passwd\">x</text:a>",
       refuse},
      {Listed::raw, "opendocument\n<text:a xlink:href=\"/etc/passwd\">x</text:a>", keep},
      {Listed::raw, "openxml\n<v:imagedata xmlns:v=\"urn:schemas-microsoft-com:vml\" o:href=\"file:///etc/passwd\"/>",
       refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.kind)) + " " + c.text);
    EXPECT_EQ(judge_reference(c.kind, c.text, context("docx")), c.verdict);
  }
}

// pandoc passes over a candidate it cannot read (a folder) and reads the
// next search folder's: every candidate is judged.
TEST_F(ListingVerdicts, EverySearchFolderIsJudged) {
  fs::create_directories(open_ / "photo.png");
  fs::create_directories(root_ / "next");
  write_file(root_ / "next" / "photo.png", "the neighbour of a file opened alone");
  ListingContext c = context("docx");
  c.search = {open_.string(), (root_ / "next").string()};
  EXPECT_EQ(judge_reference(Listed::picture, "photo.png", c), Verdict::refuse);
  EXPECT_EQ(judge_reference(Listed::picture, "pic.png", c), Verdict::keep);
}

// The character references decoded, the way an HTML tag parser and an
// XML parser read them.
TEST(RawReferences, AreDecodedAsTheirParserDecodesThem) {
  EXPECT_EQ(decode_references("&#47a&#x2F;b&#X2f&sol;&period;&NewLine;&amp/&copy;&eacute", RawReader::html),
            "/a/b//.\n&/\u00a9\u00e9");
  EXPECT_EQ(decode_references("a&b=c&sol&ampx", RawReader::html), "a&b=c&sol&ampx");
  for (const char* unsure :
       {"&bogus;", "&#;", "&#x;", "&#0;", "&#xD800;", "&#1114112;", "&#150;", "&amp=", "&#123456789;"})
    EXPECT_EQ(decode_references(unsure, RawReader::html), std::nullopt) << unsure;
  EXPECT_EQ(decode_references("&#47;a&#x2f;&amp;&apos;\tb", RawReader::office), "/a/&' b");
  for (const char* unsure : {"&#47", "&sol;", "&nbsp;", "&e;"})
    EXPECT_EQ(decode_references(unsure, RawReader::office), std::nullopt) << unsure;
}

// Relative style sheets and covers are read from pandoc's current folder:
// one that is outside is refused even when the resource folder has none.
TEST_F(ListingVerdicts, MetadataIsLookedForInTheCurrentFolderToo) {
  ListingContext c = context("epub");
  c.cwd = (root_ / "outside").string();
  EXPECT_EQ(judge_reference(Listed::metadata, "s.png", c), Verdict::refuse);
  EXPECT_EQ(judge_reference(Listed::picture, "s.png", c), Verdict::keep);  // pictures: the resource folders only
}

base::UniqueFd open_folder(const fs::path& path) { return base::UniqueFd(::open(path.c_str(), O_PATH | O_CLOEXEC)); }

TEST(CarvedResourceFolders, AReservedFolderBelowIsLeftOutAndItsSiblingsGranted) {
  ov_test::TempDir dir;
  const fs::path home = fs::canonical(dir.path());
  const fs::path reserved = home / ".local" / "share" / "com.orvane.app";
  for (const auto& folder : {home / "Docs", reserved / "sub", home / ".local" / "share" / "fonts", home / ".ssh"})
    fs::create_directories(folder);
  write_file(home / "notes.md", "n");
  write_file(home / ".local" / "state", "s");
  fs::create_symlink("/etc", home / "etc-link");

  HeldRequest held;
  held.resource_folders.emplace_back(home.string(), open_folder(home));
  held.resource_folders.emplace_back((reserved / "sub").string(), open_folder(reserved / "sub"));
  carve_resource_folders(held, {reserved.string()});

  std::vector<std::string> readable;
  for (const auto& [path, fd] : held.readable) readable.push_back(fs::relative(path, home).string());
  std::sort(readable.begin(), readable.end());
  EXPECT_EQ(readable, (std::vector<std::string>{".local/share/fonts", ".local/state", ".ssh", "Docs", "notes.md"}));
  ASSERT_EQ(held.resource_folders.size(), 1u);
  EXPECT_EQ(held.resource_folders[0].first, home.string());

  HeldRequest plain;
  plain.resource_folders.emplace_back((home / "Docs").string(), open_folder(home / "Docs"));
  carve_resource_folders(plain, {reserved.string()});
  ASSERT_EQ(plain.readable.size(), 1u);
  EXPECT_EQ(plain.readable[0].first, (home / "Docs").string());
}

// The root as a resource folder (a source at the top of a file system the
// user opened whole) is never granted whole while a reserved folder lies
// below it: it is carved, or left out when that takes too many entries.
TEST(CarvedResourceFolders, TheRootIsNotGrantedWholeAboveAReservedFolder) {
  ov_test::TempDir dir;
  const fs::path reserved = fs::canonical(dir.path()) / "com.orvane.app";
  fs::create_directories(reserved);
  HeldRequest held;
  held.resource_folders.emplace_back("/", open_folder("/"));
  carve_resource_folders(held, {reserved.string()});
  for (const auto& [path, fd] : held.readable) {
    EXPECT_NE(path, "/");
    EXPECT_FALSE(path == reserved.string() || path.starts_with(reserved.string() + "/")) << path;
  }
}

TEST(ConverterEnvironment, KeepsOnlyWhatTheConvertersNeed) {
  ov_test::ScopedEnv secret("ORVANE_TEST_TOKEN", "secret");
  ov_test::ScopedEnv proxy("https_proxy", "http://user:password@proxy.invalid:3128");
  ov_test::ScopedEnv path("PATH", "/usr/bin:/bin");
  ov_test::ScopedEnv home("HOME", "/home/someone");
  ov_test::ScopedEnv lang("LANG", "fr_FR.UTF-8");
  ov_test::ScopedEnv collate("LC_COLLATE", "C");
  ov_test::ScopedEnv config("XDG_CONFIG_HOME", "/home/someone/.config");
  ov_test::ScopedEnv tmpdir("TMPDIR", "/var/tmp");
  // Sorted, without the locale variables this machine sets beyond those.
  auto sorted = [](std::vector<std::string> env) {
    std::erase_if(env, [](const std::string& e) { return e.starts_with("LC_") && e != "LC_COLLATE=C"; });
    std::sort(env.begin(), env.end());
    return env;
  };
  std::vector<std::string> office = sorted(converter_environment("/p", false));
  std::erase_if(office,
                [](const std::string& e) { return e.starts_with("XDG_") && !e.starts_with("XDG_CONFIG_HOME="); });
  EXPECT_EQ(office,
            (std::vector<std::string>{"HOME=/home/someone", "LANG=fr_FR.UTF-8", "LC_COLLATE=C", "PATH=/usr/bin:/bin",
                                      "TMPDIR=/p", "XDG_CONFIG_HOME=/home/someone/.config"}));
  std::vector<std::string> pandoc = sorted(converter_environment("/p", true));
  EXPECT_EQ(pandoc,
            (std::vector<std::string>{"HOME=/p", "LANG=fr_FR.UTF-8", "LC_COLLATE=C", "PATH=/usr/bin:/bin", "TMPDIR=/p",
                                      "XDG_CACHE_HOME=/p", "XDG_CONFIG_HOME=/p", "XDG_DATA_HOME=/p"}));
}

// The character type the converters get: the program's own when it is a
// UTF-8 one there is on this system, else C.UTF-8; the other categories
// (the language of messages, say) stay.
TEST(ConverterEnvironment, DecodesNamesAsUtf8WhateverTheLocale) {
  constexpr const char* kNames[] = {"LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"};
  const struct {
    std::vector<std::pair<const char*, const char*>> set;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, {"LC_CTYPE=C.UTF-8"}},
      {{{"LANG", "C"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, {"LANG=C", "LC_CTYPE=C.UTF-8", "LC_MESSAGES=fr_FR.UTF-8"}},
      {{{"LC_ALL", "POSIX"}, {"LC_CTYPE", "fr_FR.UTF-8"}}, {"LANG=POSIX", "LC_CTYPE=C.UTF-8"}},
      {{{"LC_ALL", "fr_FR"}, {"LANG", "de_DE.UTF-8"}}, {"LANG=fr_FR", "LC_CTYPE=C.UTF-8"}},
      {{{"LANG", "xx_NOWHERE.UTF-8"}}, {"LANG=xx_NOWHERE.UTF-8", "LC_CTYPE=C.UTF-8"}},
      {{{"LANG", "fr_FR.UTF-8"}}, {"LANG=fr_FR.UTF-8"}},
      {{{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}, {"LANG=C", "LC_CTYPE=C.UTF-8"}},
      {{{"LC_ALL", "C.utf8"}}, {"LC_ALL=C.utf8"}},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<ov_test::ScopedEnv>> env;
    for (const char* name : kNames) {
      std::optional<std::string> value;
      for (const auto& [set, to] : c.set)
        if (std::string(set) == name) value = to;
      env.push_back(std::make_unique<ov_test::ScopedEnv>(name, value));
    }
    std::vector<std::string> locale;
    for (const auto& entry : converter_environment("/p", true))
      for (const char* name : kNames)
        if (entry.starts_with(std::string(name) + "=")) locale.push_back(entry);
    std::sort(locale.begin(), locale.end());
    EXPECT_EQ(locale, c.expected) << c.set.size();
  }
}

}  // namespace
}  // namespace orvane::atelier
