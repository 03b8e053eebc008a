/*
 * Builds a BridgeReply of each kind. reply_blocking hands a blocking job's outcome on as a single
 * reply, turning an error text into a failure reply.
 */
#include "bridge/bridge.hpp"
#include "threads.hpp"

namespace orvane::shell {

BridgeReply BridgeReply::ok_json(const json& value) {
  BridgeReply r;
  r.kind = Kind::json_text;
  // Compact output with no indent; invalid UTF-8 in strings is replaced instead of making dump
  // throw.
  r.text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

BridgeReply BridgeReply::ok_json_text(std::string text) {
  BridgeReply r;
  r.kind = Kind::json_text;
  r.text = std::move(text);
  return r;
}

BridgeReply BridgeReply::ok_raw(Bytes bytes) {
  BridgeReply r;
  r.kind = Kind::raw;
  r.raw = std::move(bytes);
  return r;
}

BridgeReply BridgeReply::fail(json error) {
  BridgeReply r;
  r.kind = Kind::failure;
  r.error = std::move(error);
  return r;
}

void reply_blocking(ReplyFn reply, std::function<BridgeReply()> work) {
  base::answer_blocking(std::move(work), [reply = std::move(reply)](std::expected<BridgeReply, std::string> outcome) {
    reply(outcome ? std::move(*outcome) : BridgeReply::fail_text(std::move(outcome.error())));
  });
}

}  // namespace orvane::shell
