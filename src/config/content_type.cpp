// Content types of the app scheme: a small recogniser by content
// signatures and a table by file extension.
#include "content_type.hpp"

#include <cstring>

namespace orvane::config {

namespace {

// Compares sig.size() bytes from offset at; the length test runs first, so a buffer that is too
// short returns false instead of being read past its end.
bool starts_with(std::span<const std::uint8_t> b, std::string_view sig, std::size_t at = 0) {
  return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

// Folds only the buffer's bytes to lower case, so word must already be lower case, as each
// caller's literal is.
bool starts_with_nocase(std::span<const std::uint8_t> b, std::size_t at, std::string_view word) {
  if (b.size() < at + word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = static_cast<char>(b[at + i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The byte after a tag name ends it: a blank or ">".
bool tag_ends(std::span<const std::uint8_t> b, std::size_t at) {
  return at < b.size() && (b[at] == ' ' || b[at] == '>' || b[at] == '\t' || b[at] == '\n' || b[at] == '\r');
}

}  // namespace

std::optional<std::string> sniff_content_type(std::span<const std::uint8_t> b) {
  struct Signature {
    std::string_view bytes;
    const char* type;
  };
  // Signatures are checked in order and the first match wins. Where the bytes include a zero, the
  // explicit length is needed, since a string_view built from the bare literal would stop at that
  // zero.
  static constexpr Signature kBinary[] = {
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {std::string_view("\xff\xd8\xff", 3), "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"%PDF-", "application/pdf"},
      {std::string_view("PK\x03\x04", 4), "application/zip"},
      {std::string_view("\x1f\x8b", 2), "application/gzip"},
      {std::string_view("\0asm", 4), "application/wasm"},
      {std::string_view("\0\0\1\0", 4), "image/vnd.microsoft.icon"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"OggS", "audio/ogg"},
      {std::string_view("\x1a\x45\xdf\xa3", 4), "video/webm"},
  };
  for (const auto& s : kBinary)
    if (starts_with(b, s.bytes)) return s.type;
  // Each of these two needs a second match at a fixed offset. The bytes in between (4-7 for WEBP,
  // 0-3 for mp4) may hold any value.
  if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return "image/webp";
  if (starts_with(b, "ftyp", 4)) return "video/mp4";

  std::size_t i = 0;
  // Three fixed leading bytes and then blanks are skipped, and the text checks below start at i.
  if (starts_with(b, "\xef\xbb\xbf")) i = 3;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) ++i;
  // 14 is the length of "<!doctype html". "<!DOCTYPE HTML>" matches, while "<!doctype htmlx" fails
  // because its next byte does not end the tag.
  if (starts_with_nocase(b, i, "<!doctype html") && tag_ends(b, i + 14)) return "text/html";
  // For example, "<BODY>" gives text/html, but "<header" fails because 'e' follows "<head".
  for (std::string_view tag : {"<html", "<head", "<body"})
    if (starts_with_nocase(b, i, tag) && tag_ends(b, i + tag.size())) return "text/html";
  if (starts_with(b, "<?xml", i)) return "text/xml";
  if (starts_with(b, "#!/", i) || starts_with(b, "#! /", i)) return "text/x-shellscript";
  return std::nullopt;
}

std::string extension_content_type(std::string_view path) {
  std::size_t dot = path.rfind('.');
  // "app.min.js" gives "js". A dot in a folder name also counts, so "v1.2/readme" gives
  // "2/readme".
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Entry {
    std::string_view ext;
    const char* type;
  };
  static constexpr Entry kTable[] = {
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const auto& e : kTable)
    if (e.ext == ext) return e.type;
  return "text/html";
}

std::string content_type_for(std::string_view requested_path, std::span<const std::uint8_t> body) {
  // The extension decides first, because an SVG body starting with "<?xml" would otherwise sniff
  // as text/xml.
  if (requested_path.ends_with(".svg")) return extension_content_type(requested_path);
  // Otherwise a recognised signature beats the extension: a PNG body requested as "logo.txt" is
  // served as image/png.
  if (auto sniffed = sniff_content_type(body); sniffed && *sniffed != "text/plain") return *sniffed;
  return extension_content_type(requested_path);
}

}  // namespace orvane::config
