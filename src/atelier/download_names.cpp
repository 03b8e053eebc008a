// File names of downloads: slug, extension, media-type extension and the
// numbering that makes a name free in its folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "download.hpp"
#include "text.hpp"
#include "url.hpp"

namespace orvane::atelier {
namespace {

// The name used when neither the proposed name nor the address leaves any slug characters, alone
// or before an extension.
constexpr std::string_view kDefaultName = "fichier";
// Limit in bytes on the slug with its extension; derive_file_name cuts there and then drops
// trailing hyphens.
constexpr std::size_t kLongestName = 120;
constexpr char32_t kReplacement = 0xFFFD;

bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Decodes UTF-8 strictly; every invalid byte yields U+FFFD.
std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF, and stray continuation bytes, leave len at 0 and
    // fail below. A lone 0xE9 asks for three bytes; with fewer left, or a following byte outside
    // 0x80 to 0xBF, one U+FFFD is emitted and decoding resumes at the next byte.
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    }
    bool ok = len > 0 && i + len <= bytes.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 gives 0, below min 0x800), values past U+10FFFF and
    // surrogate halves.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(kReplacement);
      ++i;
    }
  }
  return out;
}

// The lower-case form of a character, as far as it can matter for a slug:
// only forms that are ASCII letters or in the transliteration table are
// told apart, every other character ends as a hyphen either way.
std::u32string lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return {static_cast<char32_t>(c + 32)};
  // Latin-1 capitals from 0xC0 to 0xDE shift by 32 to their small forms, except 0xD7, which is
  // returned unchanged.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return {static_cast<char32_t>(c + 32)};
  switch (c) {
    case 0x0152:
      return {0x0153};  // Œ
    case 0x0178:
      return {0x00FF};  // Ÿ
    case 0x0130:
      return {'i', 0x0307};  // İ
    case 0x1E9E:
      return {0x00DF};  // ẞ
    case 0x212A:
      return {'k'};  // Kelvin sign
    case 0x212B:
      return {0x00E5};  // Angstrom sign
    default:
      return {c};
  }
}

// An empty view means the character has no spelling here, and slug then keeps it only if it is an
// ASCII letter or digit.
std::string_view transliterate(char32_t c) {
  if (c == 0xDF) return "ss";
  if (c >= 0xE0 && c <= 0xE5) return "a";
  if (c == 0xE6) return "ae";
  if (c == 0xE7) return "c";
  if (c >= 0xE8 && c <= 0xEB) return "e";
  if (c >= 0xEC && c <= 0xEF) return "i";
  if (c == 0xF1) return "n";
  if ((c >= 0xF2 && c <= 0xF6) || c == 0xF8) return "o";
  if (c >= 0xF9 && c <= 0xFC) return "u";
  if (c == 0xFD || c == 0xFF) return "y";
  if (c == 0x0153) return "oe";
  return {};
}

// Each lowered character is transliterated, kept as an ASCII letter or digit, or else turned into
// a hyphen, never two in a row and never at the start; trailing hyphens are trimmed. For example
// "Café crème!" gives "cafe-creme".
std::string slug(std::u32string_view stem) {
  std::string out;
  for (char32_t original : stem) {
    for (char32_t c : lower(original)) {
      if (auto plain = transliterate(c); !plain.empty()) {
        out += plain;
      } else if (is_ascii_alnum(c)) {
        out.push_back(static_cast<char>(c));
      } else if (!out.empty() && out.back() != '-') {
        out.push_back('-');
      }
    }
  }
  return std::string(base::trim(out, "-"));
}

// The position of the dot of a usable extension, or npos.
template <typename Text>
std::size_t usable_extension_dot(const Text& text) {
  // Only the last dot counts, and a dot at the start gives none, so ".bashrc" has no extension; 1
  // to 5 ASCII letters or digits must follow, so "archive.tar.gz" yields "gz" and "notes.draft-2"
  // none.
  const auto dot = text.rfind('.');
  if (dot == Text::npos || dot == 0) return Text::npos;
  const auto ext_len = text.size() - dot - 1;
  if (ext_len < 1 || ext_len > 5) return Text::npos;
  for (std::size_t i = dot + 1; i < text.size(); ++i) {
    if (!is_ascii_alnum(text[i])) return Text::npos;
  }
  return dot;
}

// Compared exactly with the lower-cased type from media_type_of; a type outside the table gives an
// empty view and no extension.
std::string_view media_extension(std::string_view media_type) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTable{{
      {"text/csv", "csv"},
      {"text/plain", "txt"},
      {"text/html", "html"},
      {"image/jpeg", "jpg"},
      {"image/png", "png"},
      {"image/gif", "gif"},
      {"image/webp", "webp"},
      {"image/avif", "avif"},
      {"image/svg+xml", "svg"},
      {"video/mp4", "mp4"},
      {"audio/mpeg", "mp3"},
      {"application/pdf", "pdf"},
      {"application/zip", "zip"},
      {"application/json", "json"},
  }};
  for (const auto& [type, ext] : kTable) {
    if (type == media_type) return ext;
  }
  return {};
}

// True when every character of the text, decoded strictly, is white space.
bool is_blank(std::string_view text) {
  for (char32_t c : decode_utf8(text)) {
    if (!base::is_white_space(c)) return false;
  }
  return true;
}

// The first fstatat follows links; when it fails, the second looks at the entry itself, so a link
// whose target is gone still counts as taken.
bool entry_exists(int dir_fd, const std::string& name) {
  struct stat st {};
  return fstatat(dir_fd, name.c_str(), &st, 0) == 0 || fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

std::string media_type_of(const std::optional<std::string>& content_type) {
  if (!content_type) return {};
  // One byte outside tab and visible ASCII voids the whole value, so " Text/HTML; charset=UTF-8"
  // gives "text/html" but a value with a control byte gives "".
  for (unsigned char c : *content_type) {
    if (!(c == '\t' || (c >= 32 && c <= 126))) return {};
  }
  std::string_view value = *content_type;
  return base::ascii_lower(base::trim(value.substr(0, value.find(';')), " \t"));
}

std::string derive_file_name(std::string_view url_path, const std::optional<std::string>& proposed,
                             std::string_view media_type) {
  std::string_view raw;
  // An empty or all white-space proposal falls back to the path's last segment; a path ending in
  // "/" leaves that segment empty and so the default name.
  if (proposed && !is_blank(*proposed)) {
    raw = *proposed;
  } else {
    const auto slash = url_path.rfind('/');
    raw = slash == std::string_view::npos ? url_path : url_path.substr(slash + 1);
  }
  // For example "/docs/Rapport%20Final.PDF" decodes to "Rapport Final.PDF", splits into stem
  // "Rapport Final" and extension "pdf", and becomes "rapport-final.pdf".
  const std::u32string decoded = decode_utf8(base::percent_decode(raw));

  std::u32string_view stem = decoded;
  std::string extension;
  if (const auto dot = usable_extension_dot(decoded); dot != std::u32string::npos) {
    stem = std::u32string_view(decoded).substr(0, dot);
    for (std::size_t i = dot + 1; i < decoded.size(); ++i) extension.push_back(static_cast<char>(decoded[i]));
    extension = base::ascii_lower(extension);
  }

  const std::string base = slug(stem);
  std::string name;
  if (!extension.empty()) {
    // A stem without slug characters, as in "!!.pdf", still keeps its extension: "fichier.pdf".
    name = (base.empty() ? std::string(kDefaultName) : base) + "." + extension;
  } else {
    name = base;
  }
  if (name.empty()) {
    name = kDefaultName;
  } else {
    // The name is ASCII here, so characters and bytes count alike.
    if (name.size() > kLongestName) name.resize(kLongestName);
    while (!name.empty() && name.back() == '-') name.pop_back();
  }

  // The finished name is tested rather than `extension`, so a name without one, or whose extension
  // the length limit cut, takes the media type's: "report" with image/png gives "report.png".
  if (usable_extension_dot(name) != std::string::npos) return name;
  if (auto ext = media_extension(media_type); !ext.empty()) return name + "." + std::string(ext);
  return name;
}

std::string unique_file_name(int dir_fd, std::string_view name) {
  std::string candidate(name);
  // Numbering starts at 2, before the last dot, so "a.tar.gz" tries "a.tar-2.gz", then
  // "a.tar-3.gz", while ".bashrc" tries ".bashrc-2".
  if (!entry_exists(dir_fd, candidate)) return candidate;
  std::string stem(name);
  std::string suffix;
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
    stem = std::string(name.substr(0, dot));
    suffix = std::string(name.substr(dot));
  }
  for (unsigned long long n = 2;; ++n) {
    candidate = stem + "-" + std::to_string(n) + suffix;
    if (!entry_exists(dir_fd, candidate)) return candidate;
  }
}

}  // namespace orvane::atelier
