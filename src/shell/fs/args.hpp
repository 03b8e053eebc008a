// Reading the named members of a plugin call's JSON argument object, with
// the JSON reader's wording for values of the wrong type.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell.hpp"

namespace orvane::shell::args {

// "integer `5`", "string \"x\"", "map", ...
std::string describe(const json& value);

// "invalid type: <describe(value)>, expected <expected>"
std::string invalid_type(const json& value, const std::string& expected);

// The member `key` of the call's body. A required member that is absent,
// or any member of a byte payload, gives the full argument error; an
// optional member that is absent gives nullptr.
std::expected<const json*, std::string> member(const Invocation& call, const std::string& key, bool required);

// Wraps an inner reader message into the argument error for `key`.
std::string arg_error(const Invocation& call, const std::string& key, const std::string& inner);

// Readers of one value; the error is the inner message.
std::expected<std::string, std::string> as_text(const json& v);
std::expected<bool, std::string> as_bool(const json& v);
std::expected<std::uint32_t, std::string> as_u32(const json& v);
std::expected<std::vector<std::string>, std::string> as_text_list(const json& v);

// A base-folder code 1..23; other numbers and other values are refused.
std::expected<int, std::string> as_base_code(const json& v);

// The members of an object argument that may be null or absent (defaults).
// Gives nullptr for null/absent, the inner error for a non-object.
std::expected<const json*, std::string> as_optional_object(const json* v);

}  // namespace orvane::shell::args
