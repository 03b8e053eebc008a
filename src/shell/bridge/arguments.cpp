/*
 * Reads one required text argument from a bridge call's body and words its refusals. text_argument
 * checks in a fixed order: a bytes payload, then a missing key, then a value that is not a string.
 * Each failure is wrapped by invalid_args_text in the shared "invalid args" form.
 */
#include "fs/args.hpp"
#include "shell.hpp"

namespace orvane::shell {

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
  // A body that is null, an array or a scalar is reported here as a missing key.
  if (!body.is_object() || !body.contains(key)) {
    return std::unexpected(
        invalid_args_text(key, call.command, "command " + call.command + " missing required key " + key));
  }
  const json& v = body.at(key);
  if (!v.is_string()) {
    return std::unexpected(invalid_args_text(key, call.command, args::invalid_type(v, "a string")));
  }
  return v.get<std::string>();
}

}  // namespace orvane::shell
