// The page-to-native bridge, without the web engine: the plugin interface,
// the public face of bridge/. What every plugin command sees: the shell's
// services, the call, its reply and the readers of its arguments. The
// transport that carries the calls to the plugins is in bridge/transport.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/handle.hpp"
#include "scope/scope.hpp"

namespace orvane::shell {

// ---- Plugin interface ------------------------------------------------------

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The body of a bridge call: raw bytes or a JSON value.
using BridgeBody = std::variant<json, Bytes>;

// The outcome of one bridge call.
struct BridgeReply {
  enum class Kind { json_text, raw, failure };
  Kind kind = Kind::json_text;
  std::string text;  // json_text: the result written as JSON
  Bytes raw;         // raw: the bytes
  json error;        // failure: the error value (a JSON string for refusals)

  static BridgeReply ok_json(const json& value);
  static BridgeReply ok_raw(Bytes bytes);
  static BridgeReply ok_json_text(std::string text);  // text already written as JSON
  static BridgeReply fail(json error);
  static BridgeReply fail_text(std::string message) { return fail(json(std::move(message))); }
};

// Delivers the reply; may be called from any thread, at most once. A
// handler calls it once, unless the page the call came from has ended
// before the call's work ran: that page's replies are dropped.
using ReplyFn = std::function<void(BridgeReply)>;

// One call as handed to a command handler after the invoke-key and
// permission checks.
struct Invocation {
  std::string command;  // command part for plugins ("read_file"), full name otherwise
  BridgeBody body;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string caller_url;
  std::uint64_t page = 0;  // the page load the call came from (0: none)
  ShellHandle handle;
  ReplyFn reply;
};

// Runs `work` on the blocking pool and hands what it returns to `reply`
// (or the pool's error when the work cannot be queued), once.
void reply_blocking(ReplyFn reply, std::function<BridgeReply()> work);

// A plugin's command handler: called on the main thread, without the
// plugin store's lock (it covers the lookup only, so a handler may reach
// the store or route a call), for every allowed "plugin:<name>|<command>"
// call, with the command part as the call's command. Returns false when the plugin
// does not know the command; true means it has taken over call.reply.
using PluginHandler = std::function<bool(Invocation& call)>;

// Reads a named argument of type text from the call's body; the error is
// the full "invalid args `{}` for command `{}`: {}" refusal.
std::expected<std::string, std::string> text_argument(const Invocation& call, const std::string& key);

// "invalid args `{key}` for command `{command}`: {why}"
std::string invalid_args_text(const std::string& key, const std::string& command, const std::string& why);

// ---- Argument readers ------------------------------------------------------

// Reading the named members of a plugin call's JSON argument object, with
// the JSON reader's wording for values of the wrong type.
namespace args {

// "invalid type: <the value, as "integer `5`" or "map">, expected <expected>"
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

// The members of an object argument that may be null or absent (defaults).
// Gives nullptr for null/absent, the inner error for a non-object.
std::expected<const json*, std::string> as_optional_object(const json* v);

}  // namespace args

}  // namespace orvane::shell
