// Inline pictures as the converters read them: decoded (base64, gzip,
// UTF-16) and judged in every mode; what is not read whole refused in the
// scan mode only, where the check is the only wall.
#include "convert_content.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "convert_budget.hpp"
#include "gzipped.hpp"
#include "jobs.hpp"

namespace orvane::atelier {
namespace {

std::string base64(const std::string& bytes) {
  g_autofree gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  return text;
}

using ov_test::gzipped;

// Each character as UTF-16: little-endian, or big-endian with no mark.
std::string utf16(const std::string& ascii, bool big) {
  std::string out = big ? "" : "\xFF\xFE";
  for (const char c : ascii) out += big ? std::string(1, '\0') + c : std::string(1, c) + '\0';
  return out;
}

std::string svg(const std::string& target, const std::string& declaration = "") {
  return declaration + "<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"" + target + "\"/></svg>";
}

TEST(InlinePictures, AreDecodedBeforeTheyAreJudgedAndRefusedUnreadInTheScanMode) {
  const std::string outside(kOutsideFolders);
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  struct Case {
    const char* name;
    std::string address;
    std::string answer;       // under a kernel wall: "web", "none" or the error
    std::string scan_answer;  // in the scan mode
  };
  const std::string data = "data:image/svg+xml;base64,";
  const Case cases[] = {
      {"SVG", data + base64(svg("file:///etc/passwd")), outside, outside},
      {"gzip'd SVG", data + base64(gzipped(svg("/etc/passwd"))), outside, outside},
      {"UTF-16 SVG", data + base64(utf16(svg("/etc/passwd"), false)), outside, outside},
      {"UTF-16 SVG without a mark", data + base64(utf16(svg("/etc/passwd"), true)), outside, outside},
      {"SVG in SVG", data + base64(svg(data + base64(svg("/etc/passwd")))), outside, outside},
      {"a relative name", data + base64(svg("s.png")), outside, outside},
      {"PNG", "data:image/png;base64," + base64(png), "none", "none"},
      {"a web address", data + base64(svg("http://example.com/x.png")), "web", "web"},
      {"escaped base64", "data:image/png;base64,%69VBORw0KGgo=", "none", "none"},
      {"broken base64", data + "PHN2Zz4*", "cannot check a data: address: broken base64",
       "cannot check a data: address: broken base64"},
      {"broken gzip", data + base64(gzipped(svg("x")).substr(0, 12)), "cannot check a data: address: broken gzip data",
       "cannot check a data: address: broken gzip data"},
      {"not base64", "data:image/svg+xml,%3Csvg%3E%3C/svg%3E", "none", "cannot check a data: address: not base64"},
      {"another encoding", data + base64(svg("#a", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")), "none",
       "cannot check a data: address: an encoding not read here"},
      {"UTF-32", data + base64(std::string("\xFF\xFE\0\0<\0\0\0", 8)), "none",
       "cannot check a data: address: an encoding not read here"},
      {"text that is not UTF-8", data + base64(svg("#\xE9")), "none",
       "cannot check a data: address: text that is not UTF-8"},
      {"another kind", "data:text/plain;base64," + base64("%!PS-Adobe-3.0"), "none",
       "cannot check a data: address: a kind not read here"},
  };
  const auto answer = [](const std::expected<bool, std::string>& drawn) {
    return drawn ? std::string(*drawn ? "web" : "none") : drawn.error();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckBudget budget;
    EXPECT_EQ(answer(data_picture(c.address, false, budget)), c.answer);
    EXPECT_EQ(answer(data_picture(c.address, true, budget)), c.scan_answer);
  }
}

// What is inflated counts against the check's budget as what is read
// does: a small address that inflates to 8 MiB is too much to check with
// 1 MiB left, and judged with more.
TEST(InlinePictures, WhatIsInflatedIsTakenFromTheBudget) {
  const std::string address =
      "data:image/svg+xml;base64," + base64(gzipped(svg("#a", "<!--" + std::string(8u << 20, ' ') + "-->")));
  CheckBudget tight(1u << 20);
  const auto spent = data_picture(address, true, tight);
  ASSERT_FALSE(spent);
  EXPECT_EQ(spent.error(), kTooMuchToCheck);
  EXPECT_TRUE(tight.spent());
  CheckBudget roomy(64u << 20);
  const auto judged = data_picture(address, true, roomy);
  ASSERT_TRUE(judged) << judged.error();
  EXPECT_FALSE(*judged);
}

}  // namespace
}  // namespace orvane::atelier
