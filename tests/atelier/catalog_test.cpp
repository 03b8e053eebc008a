#include "catalog.hpp"

#include <gtest/gtest.h>

#include "jobs.hpp"
#include "json.hpp"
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

// The values the program carries but never reads are part of the file too.
TEST(Catalog, CarriedValuesOfEveryCandidate) {
  struct Row {
    const char* id;
    const char* label;
    bool free;
    json bin;            // whole `bin` member, null when absent
    json install_linux;  // `install`.`linux`, null when absent
    json install_macos;
    json run_macos;
    bool windows;  // `install`.`windows` and `run`.`windows` present
  };
  auto brew = [](std::initializer_list<const char*> words) {
    json out = json::array();
    for (auto w : words) out.push_back(w);
    return out;
  };
  auto per_system = [](const char* l, const char* m, const char* w) {
    return json{{"linux", l}, {"macos", m}, {"windows", w}};
  };
  const Row rows[] = {
      {"libreoffice", "LibreOffice", true,
       per_system("libreoffice", "/Applications/LibreOffice.app/Contents/MacOS/soffice", "soffice.exe"),
       "sudo apt install libreoffice", "brew install --cask libreoffice",
       brew({"brew", "install", "--cask", "libreoffice"}), true},
      {"msoffice", "Microsoft Word et Excel", false, nullptr, nullptr, nullptr, nullptr, false},
      {"pandoc", "Pandoc", true, "pandoc", "sudo apt install pandoc", "brew install pandoc",
       brew({"brew", "install", "pandoc"}), true},
      {"ocrmypdf", "OCRmyPDF", true, "ocrmypdf", "sudo apt install ocrmypdf", "brew install ocrmypdf",
       brew({"brew", "install", "ocrmypdf"}), false},
      {"vscode", "VS Code", true,
       per_system("code", "/Applications/Visual Studio Code.app/Contents/Resources/app/bin/code", "code.cmd"),
       "sudo snap install code --classic", "brew install --cask visual-studio-code",
       brew({"brew", "install", "--cask", "visual-studio-code"}), true},
      {"cursor", "Cursor", false, "cursor", nullptr, nullptr, nullptr, false},
      {"sublime", "Sublime Text", false,
       per_system("subl", "/Applications/Sublime Text.app/Contents/SharedSupport/bin/subl", "subl.exe"), nullptr,
       nullptr, nullptr, false},
      {"git", "git", true, per_system("git", "git", "git.exe"), "sudo apt install git", "xcode-select --install",
       brew({"xcode-select", "--install"}), true},
      {"node", "Node.js", true, per_system("node", "node", "node.exe"), nullptr, "brew install node",
       brew({"brew", "install", "node"}), true},
      {"gimp", "GIMP", true, per_system("gimp", "/Applications/GIMP.app/Contents/MacOS/gimp", "gimp.exe"),
       "sudo apt install gimp", "brew install --cask gimp", brew({"brew", "install", "--cask", "gimp"}), false},
      {"photoshop", "Photoshop", false, nullptr, nullptr, nullptr, nullptr, false},
      {"ffmpeg", "FFmpeg", true, per_system("ffmpeg", "ffmpeg", "ffmpeg.exe"), "sudo apt install ffmpeg",
       "brew install ffmpeg", brew({"brew", "install", "ffmpeg"}), true},
  };
  auto member = [](const json& c, const char* a, const char* b) {
    return c.contains(a) && c.at(a).contains(b) ? c.at(a).at(b) : json(nullptr);
  };
  auto all = load_catalog();
  ASSERT_EQ(all.size(), std::size(rows));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const json& c = all[i];
    const Row& r = rows[i];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(c.at("label"), r.label);
    EXPECT_EQ(c.contains("free"), r.free);
    if (r.free) {
      EXPECT_EQ(c.at("free"), true);
    }
    EXPECT_EQ(c.value("bin", json(nullptr)), r.bin);
    EXPECT_EQ(member(c, "install", "linux"), r.install_linux);
    EXPECT_EQ(member(c, "install", "macos"), r.install_macos);
    EXPECT_EQ(member(c, "run", "macos"), r.run_macos);
    json install_windows = member(c, "install", "windows");
    json run_windows = member(c, "run", "windows");
    EXPECT_EQ(!install_windows.is_null(), r.windows);
    EXPECT_EQ(!run_windows.is_null(), r.windows);
    if (r.windows) {
      ASSERT_EQ(run_windows.size(), 7u);
      std::string package = run_windows[3];
      EXPECT_EQ(install_windows, "winget install --id " + package);
      EXPECT_EQ(run_windows, (json{"winget", "install", "--id", package, "-e", "--accept-package-agreements",
                                   "--accept-source-agreements"}));
    }
  }

  auto catalog = orvane::base::parse_json(catalog_text());
  ASSERT_TRUE(catalog.has_value());
  std::vector<std::string> roles;
  for (const auto& kit : catalog->at("kits"))
    for (const auto& role : kit.at("roles"))
      roles.push_back(kit.at("id").get<std::string>() + "/" + role.at("id").get<std::string>());
  EXPECT_EQ(roles, (std::vector<std::string>{"office/documents", "office/convert", "office/scans", "dev/editor",
                                             "dev/history", "dev/run", "media/photo", "media/av"}));
  EXPECT_EQ(catalog->at("open_with"), json::parse(R"([
    {"id":"text","ext":["md","txt","csv","json"],"role":"editor"},
    {"id":"code","ext":["html","css","js","ts","vue","php","py"],"role":"editor"},
    {"id":"office","ext":["docx","odt","xlsx","ods","pptx","odp"],"role":"documents"},
    {"id":"image","ext":["png","jpg","jpeg","webp","svg"],"role":"photo"}])"));
}
