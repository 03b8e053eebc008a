/*
 * Reads one string member from a command's argument body and builds the error texts used when that
 * fails. text_argument checks three things in order: that the body is JSON rather than bytes, that
 * it is an object holding the key, and that the value is a string. Each failure is wrapped by
 * invalid_args_text. A wrong type is named by describe, so a value of 5 gives "invalid type:
 * integer `5`, expected a string".
 */
#include "shell.hpp"

namespace orvane::shell {
namespace {

// How the JSON reader describes a value of the wrong type.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // dump() keeps the JSON quotes, so the text abc reads as string "abc".
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& why) {
  return "invalid args `" + key + "` for command `" + command + "`: " + why;
}

std::expected<std::string, std::string> text_argument(const Invocation& call, const std::string& key) {
  if (std::holds_alternative<Bytes>(call.body)) {
    return std::unexpected(invalid_args_text(
        key, call.command,
        "command " + call.command + " expected a value for key " + key + " but the IPC call used a bytes payload"));
  }
  const json& body = std::get<json>(call.body);
  // A body that is not an object, such as an array, is reported as a missing key rather than as a
  // wrong type.
  if (!body.is_object() || !body.contains(key)) {
    return std::unexpected(
        invalid_args_text(key, call.command, "command " + call.command + " missing required key " + key));
  }
  const json& v = body.at(key);
  if (!v.is_string()) {
    return std::unexpected(invalid_args_text(key, call.command, "invalid type: " + describe(v) + ", expected a string"));
  }
  return v.get<std::string>();
}

}  // namespace orvane::shell
