/*
 * Parses JSON text with nlohmann's reader without throwing, and explains why text is not JSON.
 * parse_json rejects NUL bytes and nesting deeper than kMaxJsonDepth before the reader runs.
 * read_json, on failure, feeds the same text to ErrorSax, which builds nothing and keeps only the
 * first fault and its position. too_deep_at serves both paths, so they judge depth the same way.
 * The other functions render values: compact text, names of value types for error messages, and
 * copies with non-finite floats turned to null.
 */
#include "json.hpp"

#include <cmath>

#include "text.hpp"

namespace orvane::base {
namespace {

// Offset of the first bracket (outside strings) that opens one level more
// than kMaxJsonDepth; npos when the nesting stays within the bound.
std::size_t too_deep_at(std::string_view text) {
  // With kMaxJsonDepth at 128, text of 129 '[' returns offset 128, the 129th bracket.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Inside a string only the escape and the closing quote matter, so the brackets in "[\"[" are
    // not counted.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) return i;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return std::string_view::npos;
}

// Builds nothing; keeps the first fault: the reader's own description and
// position, or the nesting bound reached at `deep_at`.
struct ErrorSax : nlohmann::json_sax<json> {
  ErrorSax(std::string_view text, std::size_t deep_at) : text(text), deep_at(deep_at) {}
  std::string_view text;
  std::size_t deep_at;
  int depth = 0;
  std::string message;

  // The reader gives start_object and start_array no offset, so the message uses the one
  // too_deep_at found for the same text.
  bool open() {
    if (++depth <= kMaxJsonDepth) return true;
    message = "recursion limit exceeded" + position_text(text, deep_at, 1);
    return false;
  }
  // Values are accepted whatever they are; only nesting and parse errors stop the reading.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    const std::string what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2:
    // <description>"
    const std::size_t colon = what.find(": ");
    // Without ": " the whole exception text becomes the description.
    const std::string description = colon == std::string::npos ? what : what.substr(colon + 2);
    std::string line = "1", column = "1";
    if (const std::size_t at = what.find("at line "); at != std::string::npos) {
      const std::size_t comma = what.find(", column ", at);
      if (comma != std::string::npos && comma < colon) {
        line = what.substr(at + 8, comma - at - 8);
        column = what.substr(comma + 9, colon - comma - 9);
      }
    }
    message = description + " at line " + line + " column " + column;
    return false;
  }
};

std::string error_text(std::string_view text) {
  ErrorSax sax(text, too_deep_at(text));
  // Only reached after parse_json failed, so a message or one of the two fallbacks below always
  // comes back.
  const bool read = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                                    /*strict=*/true);
  if (!sax.message.empty()) return sax.message;
  // The reader takes a NUL byte between tokens for the end of the text, so
  // a value it accepted up to one is followed by trailing characters.
  const std::size_t nul = text.find('\0');
  // When the reader set no message, the text is placed at a NUL it accepted up to, or else at its
  // end.
  if (read && nul != std::string_view::npos) return "trailing characters" + position_text(text, nul, 1);
  return "invalid JSON" + position_text(text, text.size(), 1);
}

}  // namespace

std::optional<json> parse_json(std::string_view text) {
  // The reader would stop at a NUL and accept "1\0x", so any NUL fails the text here.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (too_deep_at(text) != std::string_view::npos) return std::nullopt;
  // With exceptions off, a failure comes back as a discarded value instead of a throw.
  json value = json::parse(text.begin(), text.end(), nullptr,
                           /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::expected<json, std::string> read_json(std::string_view text) {
  if (auto value = parse_json(text)) return std::move(*value);
  return std::unexpected(error_text(text));
}

// An indent of -1 gives compact text; ensure_ascii off keeps UTF-8 as it is.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string json_value_description(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      // Signed and unsigned integers read alike, as in "integer `5`".
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + json_text(value);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    // Binary and discarded values fall here.
    default:
      return "value";
  }
}

std::string invalid_type_text(const json& value, std::string_view expected) {
  return "invalid type: " + json_value_description(value) + ", expected " + std::string(expected);
}

json json_string(std::string_view text) { return json(std::string(text)); }

json to_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::number_float:
      // [1.5, NaN] becomes [1.5, null]; finite floats are kept as they are.
      return std::isfinite(value.get<double>()) ? value : json(nullptr);
    case json::value_t::array: {
      json out = json::array();
      for (const auto& item : value) out.push_back(to_json_value(item));
      return out;
    }
    case json::value_t::object: {
      json out = json::object();
      // Keys are copied unchanged; only the values pass through the recursion.
      for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = to_json_value(it.value());
      return out;
    }
    default:
      return value;
  }
}

json json_list_to_value(const std::vector<json>& values) {
  json out = json::array();
  for (const auto& v : values) out.push_back(to_json_value(v));
  return out;
}

}  // namespace orvane::base
