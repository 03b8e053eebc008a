// Every byte inside a zip archive's members (docx, odt and epub are zip
// archives), decompressed by Python's zipfile; empty when it cannot be read.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ov_test {

inline std::string archive_content(const std::filesystem::path& archive) {
  const std::filesystem::path out = archive.string() + ".content";
  const std::string command =
      "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "sys.stdout.buffer.write(b\"\".join(z.read(n) for n in z.namelist()))' '" +
      archive.string() + "' > '" + out.string() + "'";
  std::string content;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(out, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::remove(out);
  return content;
}

}  // namespace ov_test
