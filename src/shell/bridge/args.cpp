// Reading a plugin call's arguments: the named members of its JSON argument
// object, with the JSON reader's wording for values of the wrong type.
#include <limits>

#include "bridge/bridge.hpp"
#include "json.hpp"

namespace orvane::shell {

// For example "invalid args `path` for command `plugin:fs|read_file`: " followed by the reason.
std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& why) {
  return "invalid args `" + key + "` for command `" + command + "`: " + why;
}

// The key is required; errors from member already carry the prefix, while type errors are wrapped
// here.
std::expected<std::string, std::string> text_argument(const Invocation& call, const std::string& key) {
  auto v = args::member(call, key, true);
  if (!v) return std::unexpected(v.error());
  auto text = args::as_text(**v);
  if (!text) return std::unexpected(args::arg_error(call, key, text.error()));
  return text;
}

namespace args {

std::string invalid_type(const json& value, const std::string& expected) {
  return base::invalid_type_text(value, expected);
}

std::string arg_error(const Invocation& call, const std::string& key, const std::string& inner) {
  return invalid_args_text(key, call.command, inner);
}

// A bytes payload fails even for an optional key. A body that is not an object is treated as
// having no members, and an absent optional key succeeds with nullptr.
std::expected<const json*, std::string> member(const Invocation& call, const std::string& key, bool required) {
  if (std::holds_alternative<Bytes>(call.body)) {
    return std::unexpected(arg_error(
        call, key,
        "command " + call.command + " expected a value for key " + key + " but the IPC call used a bytes payload"));
  }
  const json& body = std::get<json>(call.body);
  if (body.is_object()) {
    auto it = body.find(key);
    if (it != body.end()) return &*it;
  }
  if (!required) return nullptr;
  return std::unexpected(arg_error(call, key, "command " + call.command + " missing required key " + key));
}

std::expected<std::string, std::string> as_text(const json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, std::string> as_bool(const json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// Integers outside 0 to 4294967295 get the "invalid value" text, 4294967296 giving "invalid value:
// integer `4294967296`, expected u32"; floats and non-numbers get the type text.
std::expected<std::uint32_t, std::string> as_u32(const json& v) {
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u32");
  return std::unexpected(invalid_type(v, "u32"));
}

// Fails on the first element that is not a string, without naming its position.
std::expected<std::vector<std::string>, std::string> as_text_list(const json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& e : v) {
    auto t = as_text(e);
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

// An absent member and JSON null both yield nullptr.
std::expected<const json*, std::string> as_optional_object(const json* v) {
  if (!v || v->is_null()) return nullptr;
  if (!v->is_object()) return std::unexpected(invalid_type(*v, "a map"));
  return v;
}

}  // namespace args
}  // namespace orvane::shell
