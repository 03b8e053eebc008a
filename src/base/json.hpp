// JSON text: parsing that never throws, compact text with sorted keys, and
// how a reader names a value of the wrong type.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

using json = nlohmann::json;

// Deepest nesting of arrays and objects that parse_json accepts.
inline constexpr int kMaxJsonDepth = 128;

// Parses JSON text without throwing. White space around the value is
// allowed, trailing characters are not. Text nested deeper than
// kMaxJsonDepth counts as not JSON. nullopt when the text is not JSON.
// Every NUL byte counts as a character (never as the end of the text).
std::optional<json> parse_json(std::string_view text);

// parse_json with the reason on failure: the reader's description, then
// " at line L column C" where the fault was found (both counted from 1).
std::expected<json, std::string> read_json(std::string_view text);

// Compact JSON text; object keys in ascending byte order (nlohmann's json
// keeps them sorted); non-ASCII written as UTF-8, invalid UTF-8 replaced.
std::string json_text(const json& value);

// How a JSON reader names a value of the wrong type: "null", "boolean
// `true`", "integer `5`", "floating point `1.5`", "string \"x\"" (the
// string as JSON text), "sequence" or "map".
std::string json_value_description(const json& value);

// "invalid type: <json_value_description(value)>, expected <expected>"
std::string invalid_type_text(const json& value, std::string_view expected);

// A JSON string value holding a copy of the text.
json json_string(std::string_view text);

// Deep copy in which every floating-point number that is not finite
// becomes null.
json to_json_value(const json& value);

// A JSON array of the elements, each copied by to_json_value.
json json_list_to_value(const std::vector<json>& values);

}  // namespace orvane::base
