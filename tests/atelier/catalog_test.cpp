#include <gtest/gtest.h>

#include "catalog.hpp"
#include "jobs.hpp"
#include "support.hpp"

using namespace orvane::atelier;
using namespace ov_test;

TEST(Catalog, TheShippedFileIsTheCompiledText) {
  EXPECT_EQ(read_file(fs::path(OV_SOURCE_DIR) / "src/atelier/atelier-tools.json"), std::string(catalog_text()));
  EXPECT_TRUE(orvane::base::parse_json(catalog_text()).has_value());
}

TEST(Catalog, CandidatesInCatalogueOrderWithTheirPrograms) {
  struct Row {
    const char* id;
    json bin;  // the Linux program name, or null
    json version;
    json run;  // run.linux, or null
  };
  auto apt = [](const char* p) { return json{"pkexec", "apt-get", "install", "-y", p}; };
  const Row rows[] = {
      {"libreoffice", "libreoffice", {"--version"}, apt("libreoffice")},
      {"msoffice", nullptr, nullptr, nullptr},
      {"pandoc", "pandoc", {"--version"}, apt("pandoc")},
      {"ocrmypdf", "ocrmypdf", {"--version"}, apt("ocrmypdf")},
      {"vscode", "code", {"--version"}, {"pkexec", "snap", "install", "code", "--classic"}},
      {"cursor", "cursor", {"--version"}, nullptr},
      {"sublime", "subl", {"--version"}, nullptr},
      {"git", "git", {"--version"}, apt("git")},
      {"node", "node", {"--version"}, nullptr},
      {"gimp", "gimp", {"--version"}, apt("gimp")},
      {"photoshop", nullptr, nullptr, nullptr},
      {"ffmpeg", "ffmpeg", {"-version"}, apt("ffmpeg")},
  };
  auto all = load_catalog();
  ASSERT_EQ(all.size(), std::size(rows));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const json& c = all[i];
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(c.at("id"), rows[i].id);
    auto name = candidate_bin_name(c);
    EXPECT_EQ(name ? json(*name) : json(nullptr), rows[i].bin);
    EXPECT_EQ(c.value("version", json(nullptr)), rows[i].version);
    json run = c.contains("run") ? c.at("run").value("linux", json(nullptr)) : json(nullptr);
    EXPECT_EQ(run, rows[i].run);
    bool installable = !rows[i].run.is_null() || std::string(rows[i].id) == "node";
    EXPECT_EQ(c.contains("site"), installable);
  }
  EXPECT_TRUE(all[0].at("bin").is_object());  // libreoffice: per system
  EXPECT_TRUE(all[2].at("bin").is_string());  // pandoc: one name everywhere
}

TEST(Catalog, FlattenSkipsWhatIsNotAList) {
  json catalog = json::parse(R"({"kits":[{"roles":"x"},{"roles":[{"candidates":[1,{"id":"a"}]},{}]},3]})");
  auto all = flatten_candidates(catalog);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], 1);
  EXPECT_EQ(all[1].at("id"), "a");
  EXPECT_TRUE(flatten_candidates(json::parse(R"({"kits":{}})")).empty());
  EXPECT_TRUE(flatten_candidates(json::array()).empty());
}

TEST(Catalog, FindCandidateIsExact) {
  EXPECT_FALSE(find_candidate("LibreOffice").has_value());
  EXPECT_FALSE(find_candidate("").has_value());
  auto lo = find_candidate("libreoffice");
  ASSERT_TRUE(lo.has_value());
  EXPECT_EQ(lo->at("label"), "LibreOffice");
}

TEST(Catalog, CandidateProgram) {
  TempDir dir;
  write_script(dir / "pandoc", "exit 0");
  write_script(dir / "code", "exit 0");
  write_script(dir / "msoffice", "exit 0");
  ScopedEnv path("PATH", dir.str());
  EXPECT_EQ(candidate_program("pandoc"), (dir / "pandoc").string());
  EXPECT_EQ(candidate_program("vscode"), (dir / "code").string());
  EXPECT_EQ(candidate_program("msoffice"), std::nullopt);  // no program in the catalogue
  EXPECT_EQ(candidate_program("photoshop"), std::nullopt);
  EXPECT_EQ(candidate_program("nope"), std::nullopt);
}

TEST(Catalog, NextStringItemSkipsOtherTypes) {
  json items = json::parse(R"([1, "a", null, "b", {}])");
  std::size_t i = 0;
  EXPECT_EQ(next_string_item(&items, i), "a");
  EXPECT_EQ(next_string_item(&items, i), "b");
  EXPECT_EQ(next_string_item(&items, i), std::nullopt);
  std::size_t j = 0;
  EXPECT_EQ(next_string_item(nullptr, j), std::nullopt);
  json not_array = "x";
  EXPECT_EQ(next_string_item(&not_array, j), std::nullopt);
}
