// What an office package loads from outside itself: the parts of a
// reference document, read as an office reads them before it lays out
// the pages they style. The package is a zip archive; each part that is
// XML is judged as a raw fragment of a document is, with the names that
// stay inside the package allowed.
#include "convert_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>

#include "convert_budget.hpp"
#include "convert_content.hpp"
#include "convert_listing.hpp"
#include "convert_raw.hpp"
#include "jobs.hpp"
#include "text.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {
namespace {

// The most a reference and one of its parts may hold, read into memory.
constexpr std::size_t kMostPackage = 64u << 20;
constexpr std::size_t kMostPart = 64u << 20;

std::uint32_t little(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A raw deflate stream inflated; nullopt when it is broken or longer than
// `expected`.
std::optional<std::string> inflated(std::string_view data, std::size_t expected) {
  if (expected > kMostPart) return std::nullopt;
  std::string out(expected, '\0');
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  const bool whole = result == Z_STREAM_END && stream.total_out == expected;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

bool ends_with_lower(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && base::ascii_lower(name.substr(name.size() - suffix.size())) == suffix;
}

// Whether a part's content is XML: markup after a byte order mark and
// white space.
bool looks_like_xml(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  return base::trim_start(content, " \t\r\n").starts_with('<');
}

// A name the package resolves inside itself: relative, with no ".." in
// any form it may be read in, and no scheme.
bool inside_package(const std::string& target) {
  const std::string value = trimmed_html(target);
  if (value.empty() || value.starts_with('#')) return true;
  if (value.starts_with('/') || value.find(':') != std::string::npos || value.find('%') != std::string::npos)
    return false;
  for (std::size_t from = 0; from <= value.size();) {
    const auto slash = value.find('/', from);
    const std::string_view part =
        std::string_view(value).substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (part == "..") return false;
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return true;
}

using Checked = std::expected<void, std::string>;

Checked outside() { return std::unexpected(std::string(kOutsideFolders)); }
Checked too_much() { return std::unexpected(std::string(kTooMuchToCheck)); }

constexpr std::string_view kPart = "a part of the reference";

// An address an office may load from a part: inline data (judged as a
// picture is), a web address (kept off by the converters' own
// confinement) or, where `names` allows, a name inside the package.
Checked allowed_in_part(const std::string& target, bool names, bool whole, CheckBudget& budget) {
  const std::string value = trimmed_html(target);
  if (is_data_address(value)) {
    const auto drawn = data_picture(value, whole, budget);
    if (!drawn) return std::unexpected(drawn.error());
    return {};
  }
  if (judge_office_target(value) != Verdict::refuse || (names ? inside_package(value) : value.starts_with('#')))
    return {};
  return outside();
}

// The field instructions of a word-processing part: the instruction of
// its simple fields and the text of its instruction runs, with a prefix
// or none; nullopt where a run is not read here.
std::optional<std::string> field_instructions(const std::string& content, const std::vector<XmlTag>& tags) {
  std::string out;
  for (const auto& tag : tags) {
    for (const auto& [name, value] : tag.attributes) {
      if (name.ends_with(":instr") || name == "instr") out += " " + value + " ";
    }
  }
  const auto runs = element_texts(content, "instrText");
  if (!runs) return std::nullopt;
  for (const auto& run : *runs) out += run;
  return out;
}

Checked check_part(const std::string& name, std::string bytes, bool whole, CheckBudget& budget) {
  auto content = decoded_content(std::move(bytes), budget);
  if (!content) return std::unexpected(cannot_check(kPart, content.error()));
  if (content->kind != ContentKind::text) return {};
  const std::string& text = content->text;
  if (whole && !content->doubt.empty()) return std::unexpected(cannot_check(kPart, content->doubt));
  if (!looks_like_xml(text)) {
    // Text that is no markup: of those, only the package's media type is
    // known to be read as no more than text.
    if (whole && name != "mimetype") return std::unexpected(cannot_check(kPart, "a kind not read here"));
    return {};
  }
  // A picture drawn from the package is judged as any picture is, with
  // no folder of its own to read from; fields and inline pictures are
  // looked for in every part.
  const bool svg = content->svg;
  const auto tags = xml_start_tags(text, svg ? XmlText::picture : XmlText::part);
  if (!tags) return outside();
  const auto instructions = field_instructions(text, *tags);
  if (!instructions || includes_by_field(*instructions)) return outside();
  if (const auto pictures = binary_data_pictures(text, whole, budget); !pictures)
    return std::unexpected(pictures.error());
  if (svg) {
    const auto references = picture_references(text);
    if (!references) return outside();
    for (const auto& target : *references) {
      if (auto allowed = allowed_in_part(target, false, whole, budget); !allowed) return allowed;
    }
    return {};
  }
  if (ends_with_lower(name, ".rels")) {
    // A relationship leaves the package only when its target is said to
    // be external.
    for (const auto& tag : *tags) {
      std::string target, mode;
      for (const auto& [attribute, value] : tag.attributes) {
        if (attribute == "Target") target = value;
        if (attribute == "TargetMode") mode = value;
      }
      if (mode.empty()) continue;
      const auto decoded = decode_references(target, RawReader::office);
      if (!decoded) return outside();
      if (trimmed_html(mode) == "Internal") continue;
      if (auto allowed = allowed_in_part(*decoded, false, whole, budget); !allowed) return allowed;
    }
    return {};
  }
  const auto references = raw_references(text, RawReader::office, XmlText::part);
  if (!references) return outside();
  for (const auto& target : *references) {
    if (auto allowed = allowed_in_part(target, true, whole, budget); !allowed) return allowed;
  }
  return {};
}

}  // namespace

Checked check_package(std::string_view package, bool whole, CheckBudget& budget) {
  // The end of the central directory, at most a comment's length from the
  // end; an archive of the 64-bit kind is not read here.
  if (package.size() < 22) return outside();
  std::size_t end = std::string_view::npos;
  for (std::size_t at = package.size() - 22;; --at) {
    if (package.compare(at, 4, "PK\x05\x06") == 0) {
      end = at;
      break;
    }
    if (at == 0 || package.size() - at > 22 + 0xFFFF) break;
  }
  if (end == std::string_view::npos) return outside();
  const std::size_t count = little(package, end + 10, 2);
  const std::size_t size = little(package, end + 12, 4);
  std::size_t at = little(package, end + 16, 4);
  if (count == 0xFFFF || at > end || size > end - at) return outside();
  // Each part is read once: a directory that lists one part twice is not
  // a package an office writes.
  std::set<std::size_t> parts;
  std::size_t seen = 0;
  for (; seen < count; ++seen) {
    if (at + 46 > end || package.compare(at, 4, "PK\x01\x02") != 0) return outside();
    const std::uint32_t flags = little(package, at + 8, 2);
    const std::uint32_t method = little(package, at + 10, 2);
    const std::size_t packed = little(package, at + 20, 4);
    const std::size_t unpacked = little(package, at + 24, 4);
    const std::size_t name_length = little(package, at + 28, 2);
    const std::size_t extra_length = little(package, at + 30, 2);
    const std::size_t comment_length = little(package, at + 32, 2);
    const std::size_t local = little(package, at + 42, 4);
    if (at + 46 + name_length + extra_length + comment_length > end) return outside();
    const std::string name(package.substr(at + 46, name_length));
    at += 46 + name_length + extra_length + comment_length;
    // Encrypted parts, and parts packed in a way not read here, are not
    // judged: the package is refused.
    if ((flags & 1) != 0 || (method != 0 && method != 8)) return outside();
    if (local + 30 > package.size() || package.compare(local, 4, "PK\x03\x04") != 0) return outside();
    if (!parts.insert(local).second) return outside();
    if (!budget.spend_bytes(unpacked)) return too_much();
    const std::size_t data = local + 30 + little(package, local + 26, 2) + little(package, local + 28, 2);
    if (data > package.size() || packed > package.size() - data) return outside();
    const std::string_view stored = package.substr(data, packed);
    std::optional<std::string> content;
    if (method == 0) {
      if (packed != unpacked) return outside();
      content = std::string(stored);
    } else {
      content = inflated(stored, unpacked);
    }
    if (!content) return outside();
    if (auto checked = check_part(name, std::move(*content), whole, budget); !checked) return checked;
  }
  return {};
}

bool package_is_plain(std::string_view package, CheckBudget& budget) {
  return check_package(package, false, budget).has_value();
}

bool package_is_plain(std::string_view package) {
  CheckBudget budget;
  return package_is_plain(package, budget);
}

Checked check_reference(int held, bool whole, CheckBudget& budget) {
  char link[40];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", held);
  const base::UniqueFd file(::open(link, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return std::unexpected(base::system_error_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(base::system_error_text(errno));
  if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMostPackage) return outside();
  std::string package(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < package.size()) {
    const ssize_t n = ::read(file.get(), package.data() + got, package.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(base::system_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  package.resize(got);
  if (!budget.spend_bytes(got)) return too_much();
  return check_package(package, whole, budget);
}

}  // namespace orvane::atelier
