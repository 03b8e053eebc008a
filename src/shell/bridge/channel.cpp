/*
 * Carries replies of the message (fallback) transport back to the page as script and decodes the
 * messages that carry those calls. decode_fallback_message turns a message's JSON into a
 * BridgeCall and flags. fallback_reply_script picks how a reply reaches the page: it is inlined as
 * a runCallback expression, or it is parked in ParkedReplies and a collector script is sent
 * instead. The collector invokes the channel fetch command, and the plugin from
 * make_channel_plugin serves it by taking the parked body for the same page and caller origin.
 * set_current_page on ParkedReplies drops parked bodies of other pages.
 */
#include "bridge/channel.hpp"

#include "bridge/fallback.hpp"
#include "bridge/names.hpp"
#include "bridge/scheme.hpp"
#include "bridge/text_codes.hpp"
#include "json.hpp"
#include "text.hpp"
#include "url.hpp"

namespace orvane::shell {
namespace {

constexpr std::size_t kParseFormAbove = 10240;
constexpr std::size_t kParseFormLimit = 1073741822;
constexpr std::size_t kInlineRawBelow = 1024;
constexpr std::size_t kInlineJsonUpTo = 8191;

// Accepts only HTTP token characters: visible ASCII without the separator characters listed.
bool header_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

// Rejects control characters other than tab, and DEL; bytes of 0x80 and above pass.
bool header_value_ok(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Writes bytes as a JavaScript array literal: {1, 2, 255} becomes "[1,2,255]", and no bytes become
// "[]".
std::string byte_list(const Bytes& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += ']';
  return out;
}

// The script invokes the channel fetch command with the parked id in the channel-id header. It
// passes the response to the call's own callback, and any rejection goes to the console.
std::string collector_script(std::string_view parked_id, std::uint32_t callback) {
  const std::string internals(kInternalsName);
  return "window." + internals + ".invoke('" + std::string(kChannelFetchCommand) + "', null, { headers: { '" +
         std::string(kChannelIdHeader) + "': '" + std::string(parked_id) + "' } }).then((response) => window." +
         internals + ".runCallback(" + std::to_string(callback) + ", response)).catch(console.error)";
}

}  // namespace

void ParkedReplies::set_current_page(std::uint64_t page) {
  std::lock_guard lock(lock_);
  current_page_ = page;
  // Page 0 drops every entry, since park never stores one for page 0.
  std::erase_if(entries_, [page](const auto& e) { return e.second.page != page; });
}

namespace {

// The caller as both transports name it: the origin of the calling page
// (a page's full address on the message transport, its origin on the
// scheme). Nothing for an address without one, which matches nobody.
std::string caller_origin(std::string_view caller_url) {
  auto url = base::Url::parse(caller_url);
  if (!url || !url->has_host()) return {};
  return url->origin();
}

}  // namespace

std::optional<std::string> ParkedReplies::park(std::uint64_t page, std::string caller_url, Body body) {
  // Z85 text of 16 random bytes: visible ASCII without quotes or
  // backslashes, so it goes into the collector script and a header as it is.
  auto id = make_invoke_key();
  if (!id) return std::nullopt;
  std::lock_guard lock(lock_);
  // An id already in use is refused rather than overwriting another call's body.
  if (page == 0 || page != current_page_ || entries_.contains(*id)) return std::nullopt;
  std::string caller = caller_origin(caller_url);
  // An empty origin is not stored: take compares origins, and two empty ones would match.
  if (caller.empty()) return std::nullopt;
  entries_.emplace(*id, Entry{page, std::move(caller), std::move(body)});
  return *id;
}

std::optional<ParkedReplies::Body> ParkedReplies::take(std::string_view id, std::uint64_t page,
                                                       std::string_view caller_url) {
  std::lock_guard lock(lock_);
  auto it = entries_.find(id);
  // A mismatched request leaves the entry in place, so a wrong guess cannot destroy another page's
  // reply.
  if (it == entries_.end() || it->second.page != page || it->second.caller != caller_origin(caller_url))
    return std::nullopt;
  Body body = std::move(it->second.body);
  entries_.erase(it);
  return body;
}

PluginHandler make_channel_plugin(std::shared_ptr<ParkedReplies> parked) {
  return [parked](Invocation& call) {
    // Any other command is declined with false; reply is left untouched.
    if (call.command != "fetch") return false;
    // Invocation headers are stored with lower-case names, so the lookup lowers the constant.
    auto it = call.headers.find(base::ascii_lower(kChannelIdHeader));
    if (it == call.headers.end() || it->second.empty() || !visible_ascii(it->second)) {
      call.reply(BridgeReply::fail_text("missing channel id header"));
      return true;
    }
    auto body = parked->take(it->second, call.page, call.caller_url);
    if (!body) {
      call.reply(BridgeReply::fail_text("data not found"));
    } else if (auto* bytes = std::get_if<Bytes>(&*body)) {
      call.reply(BridgeReply::ok_raw(std::move(*bytes)));
    } else {
      // Parked text is sent as already-written JSON text, without parsing it again.
      BridgeReply r;
      r.kind = BridgeReply::Kind::json_text;
      r.text = std::move(std::get<std::string>(*body));
      call.reply(std::move(r));
    }
    return true;
  };
}

std::expected<FallbackMessage, std::string> decode_fallback_message(std::string_view text, std::string_view page_url) {
  auto parsed = base::read_json(text);
  if (!parsed) return std::unexpected(parsed.error());
  const json& m = *parsed;
  if (!m.is_object()) return std::unexpected(args::invalid_type(m, "struct Message"));
  // Every field is checked for presence before any type check, so a missing field is reported
  // first.
  for (std::string_view field : {std::string_view("cmd"), std::string_view("callback"), std::string_view("error"),
                                 std::string_view("payload"), kInvokeKeyField})
    if (!m.contains(field)) return std::unexpected("missing field `" + std::string(field) + "`");

  FallbackMessage out;
  BridgeCall& call = out.call;
  if (!m["cmd"].is_string()) return std::unexpected(args::invalid_type(m["cmd"], "a string"));
  call.command = m["cmd"].get<std::string>();
  for (auto [name, slot] : {std::pair{"callback", &call.callback}, std::pair{"error", &call.error}}) {
    const json& v = m[name];
    // A negative integer and one above 4294967295 get the "invalid value" wording. For example, -1
    // yields "invalid value: integer `-1`, expected u32", while 1.5 or "7" yield the invalid-type
    // wording.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xffffffffu) {
      if (v.is_number_integer() || v.is_number_unsigned())
        return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u32");
      return std::unexpected(args::invalid_type(v, "u32"));
    }
    *slot = static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  const json& key = m[std::string(kInvokeKeyField)];
  if (!key.is_string()) return std::unexpected(args::invalid_type(key, "a string"));
  call.invoke_key = key.get<std::string>();

  // A null "options" or "headers" counts as absent.
  if (auto it = m.find("options"); it != m.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(args::invalid_type(*it, "struct Options"));
    if (auto h = it->find("headers"); h != it->end() && !h->is_null()) {
      if (!h->is_object()) return std::unexpected(args::invalid_type(*h, "a map"));
      for (const auto& [name, value] : h->items()) {
        if (!value.is_string()) return std::unexpected(args::invalid_type(value, "a string"));
        const std::string& v = value.get_ref<const std::string&>();
        if (!header_name_ok(name) || !header_value_ok(v))
          return std::unexpected("invalid header `" + name + "` `" + v + "`");
        // Names that differ only in case fold into one entry; the later one in the object's
        // iteration wins.
        call.headers[base::ascii_lower(name)] = v;
      }
    }
    if (auto b = it->find("customProtocolIpcBlocked"); b != it->end() && !b->is_null()) {
      if (!b->is_boolean()) return std::unexpected(args::invalid_type(*b, "a boolean"));
      out.custom_protocol_blocked = b->get<bool>();
    }
  }

  auto url = base::Url::parse(page_url);
  if (!url) return std::unexpected("the page address is not an absolute URL: " + url.error());
  // The caller is the page's address given by the transport, not anything in the message.
  call.caller_url = url->str();
  // The payload is taken as any JSON value; only the scheme transport can carry bytes.
  call.body = m["payload"];
  return out;
}

std::string run_callback_script(std::uint32_t id, std::string_view expression) {
  return "window." + std::string(kInternalsName) + ".runCallback(" + std::to_string(id) + ", " +
         std::string(expression) + ")";
}

std::string console_error_script(std::string_view text) {
  return "console.error(" + base::json_text(base::json_string(text)) + ")";
}

std::expected<std::string, std::string> value_expression(std::string_view t) {
  // Non-JSON text yields the parser's error, which the caller sends to the error callback.
  if (auto value = base::read_json(t); !value) return std::unexpected(value.error());
  // Objects and arrays over kParseFormAbove characters are wrapped in JSON.parse. Backslashes and
  // single quotes are escaped so the JavaScript string decodes back to the exact text. For
  // example, {"a":"it's"} becomes JSON.parse('{"a":"it\'s"}').
  if (t.size() > kParseFormAbove && (t.front() == '{' || t.front() == '[')) {
    std::string expr = "JSON.parse('";
    expr.reserve(t.size() + 16);
    for (char c : t) {
      if (c == '\\' || c == '\'') expr += '\\';
      expr += c;
    }
    expr += "')";
    // When the wrapped form reaches kParseFormLimit, the plain text is used as the expression
    // instead.
    if (expr.size() < kParseFormLimit) return expr;
  }
  return std::string(t);
}

std::string page_script(std::string_view page_token, std::string_view script) {
  // The token is written as a JSON string literal. The "|| {}" avoids a script error when the
  // internals object is absent, and the script then simply does not run.
  return "if ((window." + std::string(kInternalsName) +
         " || {}).pageLoad === " + base::json_text(base::json_string(page_token)) + ") { " + std::string(script) + " }";
}

std::string fallback_reply_script(const BridgeReply& reply, const BridgeCall& call, bool custom_protocol_blocked,
                                  ParkedReplies& parked) {
  // A reply to the channel fetch itself is never parked again. A page that reported the custom
  // protocol blocked gets everything inline too.
  const bool channel = call.command != kChannelFetchCommand && !custom_protocol_blocked;
  auto inline_json = [&](std::uint32_t id, std::string_view text) {
    auto expr = value_expression(text);
    // Text that is not valid JSON is reported to the error callback as a string, even for a
    // successful reply.
    if (!expr) return run_callback_script(call.error, base::json_text(base::json_string(expr.error())));
    return run_callback_script(id, *expr);
  };
  auto park = [&](ParkedReplies::Body body) -> std::string {
    auto id = parked.park(call.page, call.caller_url, std::move(body));
    if (!id) return {};  // the page is gone: nobody could collect it
    return collector_script(*id, call.callback);
  };

  switch (reply.kind) {
    case BridgeReply::Kind::failure:
      return inline_json(call.error, base::json_text(reply.error));
    case BridgeReply::Kind::raw:
      // Without the channel, bytes arrive as a plain array of numbers rather than an ArrayBuffer.
      if (!channel) return run_callback_script(call.callback, byte_list(reply.raw));
      // Below kInlineRawBelow bytes the buffer is built inline. For example, {1,2,3} becomes "new
      // Uint8Array([1,2,3]).buffer".
      if (reply.raw.size() < kInlineRawBelow)
        return run_callback_script(call.callback, "new Uint8Array(" + byte_list(reply.raw) + ").buffer");
      return park(reply.raw);
    case BridgeReply::Kind::json_text:
      // Scalars, empty text and anything not starting with { or [ go through value_expression,
      // which validates them.
      if (!channel || reply.text.empty() || (reply.text.front() != '{' && reply.text.front() != '['))
        return inline_json(call.callback, reply.text);
      // Objects and arrays up to kInlineJsonUpTo characters are inlined without validation. Larger
      // ones are parked, and an empty script is returned when parking fails.
      if (reply.text.size() <= kInlineJsonUpTo) return run_callback_script(call.callback, reply.text);
      return park(reply.text);
  }
  return {};
}

}  // namespace orvane::shell
