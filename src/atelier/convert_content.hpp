// What a picture or a part of an office package holds, decoded as the
// converters decode it before they draw or lay it out: gzip's layer
// inflated, UTF-16 turned to UTF-8, base64 (a data: address, an office's
// inline binary data) decoded. A picture drawn without a folder of its
// own is judged here too.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::atelier {

class CheckBudget;

// The most a picture or part may hold once decoded, and how deep pictures
// may draw one another.
inline constexpr std::size_t kMostContent = 64u << 20;
inline constexpr int kDeepestPicture = 4;

// The answer to what the check cannot read whole: "cannot check <what>:
// <why>"; kTooMuchToCheck itself when that is `why`.
std::string cannot_check(std::string_view what, std::string_view why);

enum class ContentKind {
  nothing,  // no bytes at all
  picture,  // a picture of a kind that names nothing (PNG, JPEG, GIF, BMP, TIFF, WebP)
  text,     // anything else, read as text
};

struct Content {
  ContentKind kind = ContentKind::nothing;
  std::string text;  // UTF-8 where it could be told
  bool svg = false;  // text of an SVG picture (see is_svg)
  // Why the text may not be what a converter reads (an encoding or a
  // kind not read here); empty when it is read whole.
  std::string doubt;
};

// The bytes decoded: a gzip stream inflated (once), UTF-16 text, with or
// without a byte order mark, turned into UTF-8; what is inflated or
// turned is taken from `budget`. The error names what cannot be decoded:
// a broken stream, broken UTF-16, more than 64 MiB, or kTooMuchToCheck.
std::expected<Content, std::string> decoded_content(std::string bytes, CheckBudget& budget);

// Whether the bytes start as a picture of a kind that names nothing.
bool names_nothing(std::string_view bytes);

// Whether a text is an SVG picture's: it holds an <svg tag, in any case.
bool is_svg(std::string_view text);

// Whether `value` is a data: address (the scheme in any case).
bool is_data_address(std::string_view value);

// The bytes that base64 text stands for, white space anywhere in it
// skipped; the error when it holds anything else or is cut short.
std::expected<std::string, std::string> base64_bytes(std::string_view text);

struct DataBytes {
  std::string bytes;
  std::string doubt;  // "not base64" for an address that is not
};

// The bytes of a data: address: its escapes decoded, then base64 when
// it says so, taken from `budget`. pandoc decodes every one as base64
// whatever it says, so one that is not is read here as written, with a
// doubt. The error names what cannot be decoded, or is kTooMuchToCheck.
std::expected<DataBytes, std::string> data_address_bytes(std::string_view address, CheckBudget& budget);

// Whether decoded content is to be judged for what it loads, as an SVG
// picture (true), or loads nothing (false): a picture that names nothing
// or, but `whole`, any other text. The error, naming `what`, for what,
// `whole` (the scan mode), is not read whole: a doubt, or bytes that are
// neither a picture that names nothing nor SVG.
std::expected<bool, std::string> drawn_as_svg(const Content& content, std::string_view what, bool whole);

// The text of a picture to be judged for what it loads: an SVG
// picture's, decoded; nullopt where drawn_as_svg says it loads nothing.
// The error, naming `what`, for what cannot be decoded, or see
// drawn_as_svg.
std::expected<std::optional<std::string>, std::string> svg_text(std::string bytes, std::string_view what, bool whole,
                                                                CheckBudget& budget);

// Whether what a picture drawn without a folder of its own (a data:
// address's, an office's inline binary data, a package's part) loads
// may be read: inline data (judged in turn), its own parts and web
// addresses pass, any file refuses. True when it names a web address.
// The error is the job's answer; see svg_text for `whole`.
// What is decoded is taken from `budget`.
std::expected<bool, std::string> inline_picture(std::string bytes, std::string_view what, bool whole,
                                                CheckBudget& budget, int depth = 0);

// inline_picture for a data: address.
std::expected<bool, std::string> data_picture(std::string_view address, bool whole, CheckBudget& budget, int depth = 0);

// inline_picture for each picture an office XML text holds as base64
// binary data (<office:binary-data>, <w:binData>, whatever the prefix):
// true when one names a web address.
std::expected<bool, std::string> binary_data_pictures(const std::string& xml, bool whole, CheckBudget& budget);

}  // namespace orvane::atelier
