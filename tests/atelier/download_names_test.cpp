// File names of downloads and the media type of a response.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "download.hpp"
#include "temp_dir.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;

// One row of the table: the request's path, the name the response proposes (nullopt when it
// proposes none), its media type, and the name derive_file_name must return.
struct NameCase {
  std::string path;
  std::optional<std::string> proposed;
  std::string media_type;
  std::string expected;
};

TEST(DeriveFileName, Table) {
  // These two names sit just under and just over the length at which names are cut, as the
  // expected values of the rows that use them show.
  const std::string slug118(118, 'a');
  const std::string slug130(130, 'b');
  const NameCase cases[] = {
      {"/files/Rapport%20Annuel%20%C3%89t%C3%A9.PDF", {}, "", "rapport-annuel-ete.pdf"},
      {"/x", "Straße.tar.gz", "", "strasse-tar.gz"},
      {"/x", "photo.jpeg", "", "photo.jpeg"},
      {"/x", "archive.backup", "application/zip", "archive-backup.zip"},
      {"/x", ".bashrc", "", "bashrc"},
      {"/x", ".bashrc", "text/plain", "bashrc.txt"},
      {"/from-address.csv", "  \t ", "", "from-address.csv"},
      {"/from-address", "\u3000", "text/csv", "from-address.csv"},
      {"/", {}, "application/pdf", "fichier.pdf"},
      {"/", {}, "application/x-unknown", "fichier"},
      {"/a/b/", {}, "", "fichier"},
      {"/download", {}, "image/jpeg", "download.jpg"},
      {"/download", {}, "image/jpg", "download"},
      {"/x", "Ελληνικά", "", "fichier"},
      {"/x", "Кириллица", "image/png", "fichier.png"},
      {"/x", "Кириллица.PNG", "", "fichier.png"},
      {"/x", "100%", "", "100"},
      {"/x", "a%2Fb", "", "a-b"},
      {"/x", "x%C3y", "", "x-y"},
      {"/x", "ÉCOLE", "", "ecole"},
      {"/x", "Œuvre", "", "oeuvre"},
      {"/x", "ŸÆØÇÑÞ", "", "yaeocn"},
      {"/x", "KELVIN\u212A", "", "kelvink"},
      {"/x", "ð÷þ-x", "", "x"},
      {"/x", "../../x.txt", "", "x.txt"},
      {"/x", "a.b.c", "", "a-b.c"},
      {"/x", "name.", "text/html", "name.html"},
      {"/x", "tar.gz%00", "", "tar-gz"},
      {"/x", "--Hello,  World!--", "", "hello-world"},
      {"/x", slug118 + ".pdf", "application/zip", slug118 + ".p"},
      {"/x", slug130, "application/pdf", std::string(120, 'b') + ".pdf"},
      {"/x", std::string(119, 'c') + "-d", "", std::string(119, 'c')},
      {"/x", ".", "", "fichier"},
      {"/x", "%E2%82%AC.TXT", "", "fichier.txt"},
      {"/%E2%82%AC%20prix.json", {}, "", "prix.json"},
  };
  for (const auto& c : cases) {
    // Labels any failure with its row, "(none)" standing for a missing proposed name, so the
    // failing case can be found within the loop.
    SCOPED_TRACE(c.path + " | " + c.proposed.value_or("(none)") + " | " + c.media_type);
    EXPECT_EQ(derive_file_name(c.path, c.proposed, c.media_type), c.expected);
  }
}

// The rows show media_type_of lower-casing, trimming spaces and tabs, and dropping parameters
// after ';'. It gives an empty type for a missing header, for an empty type and for a byte such as
// \x80 or \x01.
TEST(MediaTypeOf, Table) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, ""},
      {"Text/HTML; charset=UTF-8", "text/html"},
      {"  application/PDF  ", "application/pdf"},
      {"\timage/png\t;x", "image/png"},
      {"text/plain\x80", ""},
      {"text/plain\x01", ""},
      {"", ""},
      {";", ""},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(media_type_of(value), expected) << value.value_or("(none)");
  }
}

TEST(UniqueFileName, NumbersTakenNamesBeforeTheExtension) {
  const ov_test::TempDir temp;
  const fs::path& dir = temp.path();
  // An O_PATH descriptor serves as the base for lookups relative to the folder, which is all
  // unique_file_name is given.
  const base::UniqueFd folder(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);
  EXPECT_EQ(unique_file_name(folder.get(), "report.pdf"), "report.pdf");
  std::ofstream(dir / "report.pdf") << "";
  // A taken name gets "-2" put before its last extension.
  EXPECT_EQ(unique_file_name(folder.get(), "report.pdf"), "report-2.pdf");
  std::ofstream(dir / "report-2.pdf") << "";
  // With "report-2.pdf" taken too, counting goes on to 3.
  EXPECT_EQ(unique_file_name(folder.get(), "report.pdf"), "report-3.pdf");
  std::ofstream(dir / "fichier") << "";
  // A name without an extension gets its number at the end.
  EXPECT_EQ(unique_file_name(folder.get(), "fichier"), "fichier-2");
  fs::create_directory(dir / ".hidden");
  // A directory counts as taken, and a leading dot is not taken for an extension.
  EXPECT_EQ(unique_file_name(folder.get(), ".hidden"), ".hidden-2");
  fs::create_symlink(dir / "nowhere", dir / "dangling.txt");
  // A dangling link counts as taken, though nothing exists where it points.
  EXPECT_EQ(unique_file_name(folder.get(), "dangling.txt"), "dangling-2.txt");
}

}  // namespace
}  // namespace orvane::atelier
