// What the converters make of a picture's or a part's bytes before they
// draw or lay it out, so that the check judges what they read rather
// than what is written: an SVG picture may come gzip'd, in UTF-16 or as
// base64 inside a data: address or an office's XML. Where a reading is
// not certain here, the content carries a doubt, which the scan mode
// refuses.
#include "convert_content.hpp"

#include <glib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>

#include "convert_budget.hpp"
#include "convert_listing.hpp"
#include "convert_raw.hpp"
#include "jobs.hpp"
#include "text.hpp"

namespace orvane::atelier {
namespace {

// The doubt for text holding a NUL byte, and the reason drawn_as_svg gives in the scan mode when a
// text is not SVG and has no doubt of its own.
constexpr std::string_view kOtherKind = "a kind not read here";
constexpr std::string_view kOtherEncoding = "an encoding not read here";

// cannot_check passes this text through unchanged, so a spent budget reads the same whatever was
// being checked.
std::string too_much() { return std::string(kTooMuchToCheck); }

// A gzip stream inflated: one member, nothing after it.
std::expected<std::string, std::string> gunzipped(std::string_view data, CheckBudget& budget) {
  // 16 + MAX_WBITS makes zlib read a gzip header and trailer, not a bare zlib stream.
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("broken gzip data"));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[65536];
  int result = Z_OK;
  // The size is checked before each 64 KiB chunk, so the output can pass kMostContent by up to one
  // chunk before the loop stops. Each chunk is charged to the budget before it is kept.
  while (result == Z_OK && out.size() <= kMostContent) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t got = sizeof buffer - stream.avail_out;
    if (!budget.spend_bytes(got)) {
      inflateEnd(&stream);
      return std::unexpected(too_much());
    }
    out.append(buffer, got);
  }
  // Z_STREAM_END with input left over means a second member or trailing bytes, which count as
  // broken. The size test comes first, so an oversized stream is reported as too large even when
  // it is also cut short.
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (out.size() > kMostContent) return std::unexpected(std::string("larger than 64 MiB"));
  if (!whole) return std::unexpected(std::string("broken gzip data"));
  return out;
}

// The encoding the XML declaration at the text's start names, lower-cased;
// empty when there is none, nullopt when it cannot be read.
std::optional<std::string> declared_encoding(std::string_view text) {
  // A UTF-8 byte order mark is skipped. "<?xml" must be followed by XML white space, so
  // "<?xml-stylesheet" counts as no declaration. For example, <?xml version="1.0" encoding =
  // 'UTF-16'?> gives "utf-16".
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text.starts_with("<?xml") || text.size() < 6 || !xml_space(text[5])) return std::string();
  const auto close = text.find("?>");
  // A declaration with no closing "?>", or an encoding with no '=', no quote or no closing quote,
  // cannot be read.
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view declaration = text.substr(0, close);
  auto at = declaration.find("encoding");
  if (at == std::string_view::npos) return std::string();
  at += 8;
  while (at < declaration.size() && xml_space(declaration[at])) ++at;
  if (at >= declaration.size() || declaration[at] != '=') return std::nullopt;
  ++at;
  while (at < declaration.size() && xml_space(declaration[at])) ++at;
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return std::nullopt;
  const auto end = declaration.find(declaration[at], at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return base::ascii_lower(declaration.substr(at + 1, end - at - 1));
}

// Why a text read as UTF-8 (or turned into it from UTF-16) may not be
// what a parser reads: a NUL byte (no text), bytes that are not UTF-8,
// or a declaration naming another encoding.
std::string doubt_of(std::string_view text, bool from_utf16) {
  // NUL bytes are checked first, then UTF-8 validity, then the declared encoding.
  if (text.find('\0') != std::string_view::npos) return std::string(kOtherKind);
  if (!base::is_valid_utf8(text)) return "text that is not UTF-8";
  const auto encoding = declared_encoding(text);
  if (!encoding) return std::string(kOtherEncoding);
  // The empty entry covers text with no declaration or no encoding in it. Text turned from UTF-16
  // must declare a UTF-16 name or none, since its declaration still names what the bytes were
  // before they were turned.
  static constexpr std::array<std::string_view, 4> kEight = {"", "utf-8", "utf8", "us-ascii"};
  static constexpr std::array<std::string_view, 4> kSixteen = {"", "utf-16", "utf-16le", "utf-16be"};
  const auto& known = from_utf16 ? kSixteen : kEight;
  if (std::find(known.begin(), known.end(), *encoding) == known.end()) return std::string(kOtherEncoding);
  return {};
}

}  // namespace

std::string cannot_check(std::string_view what, std::string_view why) {
  if (why == kTooMuchToCheck) return too_much();
  return "cannot check " + std::string(what) + ": " + std::string(why);
}

bool names_nothing(std::string_view bytes) {
  // These are the openings of PNG, JPEG, GIF87a, GIF89a and TIFF in both byte orders.
  static constexpr std::array<std::string_view, 6> kMagic = {
      "\x89PNG\r\n\x1A\n",         "\xFF\xD8\xFF", "GIF87a", "GIF89a", std::string_view("II*\0", 4),
      std::string_view("MM\0*", 4)};
  if (std::any_of(kMagic.begin(), kMagic.end(), [&](std::string_view magic) { return bytes.starts_with(magic); }))
    return true;
  // A bitmap's reserved bytes are zero, which no text's are.
  if (bytes.size() >= 14 && bytes.starts_with("BM") && bytes.substr(6, 4) == std::string_view("\0\0\0\0", 4))
    return true;
  // WebP is a RIFF container whose form type sits at bytes 8 to 11.
  return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
}

std::expected<Content, std::string> decoded_content(std::string bytes, CheckBudget& budget) {
  // This limit applies to the bytes as given. The inflated size is limited inside gunzipped.
  if (bytes.size() > kMostContent) return std::unexpected(std::string("larger than 64 MiB"));
  // Only one gzip layer is inflated. A second gzip header in the inflated bytes is then read as
  // text.
  if (bytes.starts_with("\x1F\x8B")) {
    auto inflated = gunzipped(bytes, budget);
    if (!inflated) return std::unexpected(inflated.error());
    bytes = std::move(*inflated);
  }
  Content content;
  // Empty input, including a gzip stream that inflates to nothing, keeps the kind nothing.
  if (bytes.empty()) return content;
  if (names_nothing(bytes)) {
    content.kind = ContentKind::picture;
    return content;
  }
  content.kind = ContentKind::text;
  // Past the end, at gives 0x100, which equals no byte. Tests on short input then fail instead of
  // reading out of range.
  const auto at = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100; };
  // Text in UTF-16 or UTF-32 shows itself by a byte order mark or by
  // its first character, markup or white space, and NUL bytes beside it.
  const auto opens = [&](std::size_t i) {
    // Markup or ASCII XML white space is what a text is expected to start with.
    return at(i) == '<' || (at(i) < 0x80 && xml_space(static_cast<char>(at(i))));
  };
  // UTF-32 is tested first and blocks every UTF-16 reading below. Without that, FF FE 00 00 would
  // be taken for a UTF-16LE byte order mark. For example, "<\0\0\0" is UTF-32, while "<\0s\0" has
  // a letter at byte 2 and reads as UTF-16LE with nothing skipped.
  const bool utf32 = bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4)) ||
                     bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
                     (at(0) == 0 && at(1) == 0 && at(2) == 0 && opens(3)) ||
                     (opens(0) && at(1) == 0 && at(2) == 0 && at(3) == 0);
  // utf16 names the source encoding for g_convert. skip drops the byte order mark so that it is
  // not carried into the UTF-8 text.
  const char* utf16 = nullptr;
  std::size_t skip = 0;
  if (!utf32 && at(0) == 0xFF && at(1) == 0xFE) {
    utf16 = "UTF-16LE";
    skip = 2;
  } else if (!utf32 && at(0) == 0xFE && at(1) == 0xFF) {
    utf16 = "UTF-16BE";
    skip = 2;
  } else if (!utf32 && opens(0) && at(1) == 0) {
    utf16 = "UTF-16LE";
  } else if (!utf32 && at(0) == 0 && opens(1)) {
    utf16 = "UTF-16BE";
  }
  if (utf16) {
    gsize written = 0;
    // With no place for bytes_read, g_convert fails on a trailing partial character as well as on
    // invalid sequences. Either way the text is reported as broken. The budget is charged for the
    // UTF-8 size after conversion.
    g_autofree gchar* converted = g_convert(bytes.data() + skip, static_cast<gssize>(bytes.size() - skip), "UTF-8",
                                            utf16, nullptr, &written, nullptr);
    if (!converted) return std::unexpected(std::string("broken UTF-16 text"));
    if (!budget.spend_bytes(written)) return std::unexpected(too_much());
    content.text.assign(converted, written);
  } else {
    content.text = std::move(bytes);
  }
  // UTF-32 text is never turned. It stays as raw bytes with an encoding doubt, so is_svg usually
  // finds no "<svg" in it because NUL bytes sit between its letters.
  content.doubt = utf32 ? std::string(kOtherEncoding) : doubt_of(content.text, utf16 != nullptr);
  content.svg = is_svg(content.text);
  return content;
}

bool is_svg(std::string_view text) {
  constexpr std::string_view kOpen = "<svg";
  // Only the text's side is lower-cased, because the pattern already is. "<SVG", "<Svg:…" and
  // "<svgx" all match, anywhere in the text.
  return std::search(text.begin(), text.end(), kOpen.begin(), kOpen.end(),
                     [](char a, char b) { return g_ascii_tolower(a) == b; }) != text.end();
}

// substr copes with values shorter than five characters.
bool is_data_address(std::string_view value) { return base::ascii_lower(value.substr(0, 5)) == "data:"; }

std::expected<std::string, std::string> base64_bytes(std::string_view text) {
  std::string clean;
  for (const char c : text) {
    if (!xml_space(c)) clean.push_back(c);
  }
  // This is the standard alphabet only, so the URL-safe '-' and '_' are refused.
  const auto alphabet = [](char c) { return g_ascii_isalnum(c) || c == '+' || c == '/'; };
  const auto padding = clean.find('=');
  const std::size_t data = padding == std::string::npos ? clean.size() : padding;
  const bool clean_data = std::all_of(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(data), alphabet);
  // After the first '=' only one or two more '=' may follow, and the whole must be a multiple of
  // four. For example, "QUJD" gives "ABC" and "QQ==" gives "A", while "QQ=" and "QQ=A" are broken.
  const bool clean_padding = clean.size() - data <= 2 && std::all_of(clean.begin() + static_cast<std::ptrdiff_t>(data),
                                                                     clean.end(), [](char c) { return c == '='; });
  if (!clean_data || !clean_padding || clean.size() % 4 != 0) return std::unexpected(std::string("broken base64"));
  // Empty input returns empty bytes without calling g_base64_decode.
  if (clean.empty()) return std::string();
  gsize length = 0;
  g_autofree guchar* decoded = g_base64_decode(clean.c_str(), &length);
  return std::string(reinterpret_cast<const char*>(decoded), length);
}

std::expected<DataBytes, std::string> data_address_bytes(std::string_view address, CheckBudget& budget) {
  const std::string value = trimmed_html(address);
  // The first comma ends the header, since a base64 payload holds no commas.
  const auto comma = value.find(',');
  if (!is_data_address(value) || comma == std::string::npos) return std::unexpected(std::string("no data"));
  const std::string payload = value.substr(comma + 1);
  g_autoptr(GBytes) unescaped =
      g_uri_unescape_bytes(payload.c_str(), static_cast<gssize>(payload.size()), nullptr, nullptr);
  if (!unescaped) return std::unexpected(std::string("broken escapes"));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(unescaped, &size));
  const std::string bytes(data ? data : "", size);
  if (!budget.spend_bytes(size)) return std::unexpected(too_much());
  // The header between "data:" and the comma is trimmed and lower-cased, so
  // "data:image/svg+xml;BASE64 ," counts as base64.
  if (base::ascii_lower(base::trim(std::string_view(value).substr(5, comma - 5), " \t\r\n")).ends_with(";base64")) {
    auto decoded = base64_bytes(bytes);
    if (!decoded) return std::unexpected(decoded.error());
    return DataBytes{std::move(*decoded), {}};
  }
  return DataBytes{bytes, "not base64"};
}

std::expected<bool, std::string> drawn_as_svg(const Content& content, std::string_view what, bool whole) {
  // Both pictures that name nothing and empty content (kind nothing) load nothing.
  if (content.kind != ContentKind::text) return false;
  if (!content.svg) {
    // Outside the scan mode, text that is not SVG is let through. In it, such text is refused with
    // its doubt, or with kOtherKind when it has none.
    if (whole) return std::unexpected(cannot_check(what, content.doubt.empty() ? kOtherKind : content.doubt));
    return false;
  }
  if (whole && !content.doubt.empty()) return std::unexpected(cannot_check(what, content.doubt));
  return true;
}

std::expected<std::optional<std::string>, std::string> svg_text(std::string bytes, std::string_view what, bool whole,
                                                                CheckBudget& budget) {
  auto content = decoded_content(std::move(bytes), budget);
  if (!content) return std::unexpected(cannot_check(what, content.error()));
  const auto drawn = drawn_as_svg(*content, what, whole);
  if (!drawn) return std::unexpected(drawn.error());
  if (!*drawn) return std::nullopt;
  return std::move(content->text);
}

std::expected<bool, std::string> inline_picture(std::string bytes, std::string_view what, bool whole,
                                                CheckBudget& budget, int depth) {
  const auto text = svg_text(std::move(bytes), what, whole, budget);
  if (!text) return std::unexpected(text.error());
  if (!*text) return false;
  // Depth is checked only once the content is known to be SVG, so a plain picture at the limit
  // still passes. Starting from 0, SVG at depths 0 to 3 is read and a fifth nested one is refused.
  if (depth >= kDeepestPicture) return std::unexpected(cannot_check(what, "pictures nested too deep"));
  const auto references = picture_references(**text);
  if (!references) return std::unexpected(cannot_check(what, "markup not read here"));
  bool web = false;
  for (const auto& reference : *references) {
    const std::string value = trimmed_html(reference);
    // Empty references and references to fragments within the picture itself load no file.
    if (value.empty() || value.starts_with('#')) continue;
    const Verdict verdict = judge_office_target(value);
    // One refused reference ends the whole judgement, whatever came before it.
    if (verdict == Verdict::refuse) return std::unexpected(std::string(kOutsideFolders));
    if (verdict == Verdict::leave_out) {
      web = true;
    } else if (is_data_address(value)) {
      const auto inner = data_picture(value, whole, budget, depth + 1);
      // The first error from a nested address is returned as it stands and ends the loop.
      if (!inner) return inner;
      web = web || *inner;
    }
  }
  return web;
}

std::expected<bool, std::string> data_picture(std::string_view address, bool whole, CheckBudget& budget, int depth) {
  constexpr std::string_view kWhat = "a data: address";
  auto data = data_address_bytes(address, budget);
  if (!data) return std::unexpected(cannot_check(kWhat, data.error()));
  // Only the scan mode refuses an address that is not base64. Otherwise its bytes are judged as
  // written.
  if (whole && !data->doubt.empty()) return std::unexpected(cannot_check(kWhat, data->doubt));
  return inline_picture(std::move(data->bytes), kWhat, whole, budget, depth);
}

std::expected<bool, std::string> binary_data_pictures(const std::string& xml, bool whole, CheckBudget& budget) {
  constexpr std::string_view kWhat = "an inline picture";
  bool web = false;
  for (const char* element : {"binary-data", "binData"}) {
    const auto texts = element_texts(xml, element);
    if (!texts) return std::unexpected(cannot_check(kWhat, "markup not read here"));
    for (const auto& text : *texts) {
      auto bytes = base64_bytes(text);
      if (!bytes) return std::unexpected(cannot_check(kWhat, bytes.error()));
      // The decoded size is charged here. decoded_content may charge again for what it inflates or
      // turns.
      if (!budget.spend_bytes(bytes->size())) return std::unexpected(too_much());
      // Each piece of binary data starts a fresh nesting count at depth 0.
      const auto drawn = inline_picture(std::move(*bytes), kWhat, whole, budget);
      if (!drawn) return drawn;
      web = web || *drawn;
    }
  }
  return web;
}

}  // namespace orvane::atelier
