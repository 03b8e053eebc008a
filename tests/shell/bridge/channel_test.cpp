// The fallback message transport: message decoding, reply scripts with
// their size thresholds, and the parked-reply queue.
#include <gtest/gtest.h>

#include <set>

#include "bridge/testing.hpp"
#include "bridge/transport.hpp"

namespace orvane::shell {
namespace {

// The address of the page sending the messages; it becomes each call's caller_url.
const std::string kPage = "https://site.example/chat";

// A message with every required field. `extra` is spliced in before the closing brace, so it must
// begin with a comma.
std::string message(const std::string& extra = "") {
  return R"({"cmd":"atelier_detect","callback":7,"error":8,"payload":{"request":"{}"},"__OV_INVOKE_KEY__":"k")" +
         extra + "}";
}

TEST(FallbackMessage, Decodes) {
  // Header names are stored lower-cased, customProtocolIpcBlocked is read into its own flag, and
  // unknown options such as "other" are ignored.
  auto m = decode_fallback_message(
      message(R"(,"options":{"headers":{"X-A":"1"},"customProtocolIpcBlocked":true,"other":5})"), kPage);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->call.command, "atelier_detect");
  EXPECT_EQ(m->call.callback, 7u);
  EXPECT_EQ(m->call.error, 8u);
  EXPECT_EQ(m->call.invoke_key, "k");
  EXPECT_EQ(m->call.caller_url, kPage);
  EXPECT_EQ(m->call.headers.at("x-a"), "1");
  EXPECT_TRUE(m->custom_protocol_blocked);
  // The payload becomes the JSON body as it is; the nested "request" value stays a string.
  EXPECT_EQ(std::get<json>(m->call.body), json::parse(R"({"request":"{}"})"));
  // Without options the flag is false and there are no headers.
  auto plain = decode_fallback_message(message(), kPage);
  EXPECT_FALSE(plain->custom_protocol_blocked);
  EXPECT_TRUE(plain->call.headers.empty());
}

TEST(FallbackMessage, UnreadableMessages) {
  struct Case {
    std::string text;
    std::string error;
  };
  for (const Case& c : {
           // Each message has one fault, and the error text names it: a missing field, a negative
           // or too-large id, a wrong type, or a header name containing a space. The last case
           // appends a NUL and braces after a valid object; this is reported as trailing
           // characters rather than ignored.
           Case{R"({"callback":1,"error":2,"payload":null,"__OV_INVOKE_KEY__":"k"})", "missing field `cmd`"},
           Case{R"({"cmd":"x","callback":1,"error":2,"payload":null})", "missing field `__OV_INVOKE_KEY__`"},
           Case{R"({"cmd":"x","callback":-1,"error":2,"payload":null,"__OV_INVOKE_KEY__":"k"})",
                "invalid value: integer `-1`, expected u32"},
           Case{R"({"cmd":"x","callback":4294967296,"error":2,"payload":null,"__OV_INVOKE_KEY__":"k"})",
                "invalid value: integer `4294967296`, expected u32"},
           Case{R"({"cmd":5,"callback":1,"error":2,"payload":null,"__OV_INVOKE_KEY__":"k"})",
                "invalid type: integer `5`, expected a string"},
           Case{message(R"(,"options":{"headers":{"Bad Name":"v"}})"), "invalid header `Bad Name` `v`"},
           Case{message() + std::string("\0}}}", 4), "trailing characters at line 1 column 99"},
       }) {
    auto m = decode_fallback_message(c.text, kPage);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.error);
  }
  // Text that is not JSON fails. An empty page address fails even when the message itself is
  // valid.
  EXPECT_FALSE(decode_fallback_message("not json", kPage));
  EXPECT_FALSE(decode_fallback_message(message(), "")) << "a page without an address gets no reply";
  // The message is escaped as a JavaScript string literal inside console.error.
  EXPECT_EQ(console_error_script("a \"b\""), R"(console.error("a \"b\""))");
}

// Fixture: a call from page 1 and a queue whose current page is 1, so replies may be parked.
struct Scripts : ::testing::Test {
  ParkedReplies parked;
  BridgeCall call;
  Scripts() {
    call.command = "plugin:fs|read_file";
    call.callback = 7;
    call.error = 8;
    call.page = 1;
    call.caller_url = "https://app.example/";
    parked.set_current_page(1);
  }
  // `blocked` is the custom-protocol-blocked flag from the message, and it changes how replies are
  // encoded.
  std::string reply(const BridgeReply& r, bool blocked = false) {
    return fallback_reply_script(r, call, blocked, parked);
  }
  // Builds a success reply holding already-serialised JSON text, so tests control its exact size.
  static BridgeReply json_text(std::string t) {
    BridgeReply r;
    r.text = std::move(t);
    return r;
  }
};

TEST_F(Scripts, FailuresAndSmallRepliesAreInlined) {
  // Failures go to the error id 8 and successes to the callback id 7. Raw bytes become an
  // ArrayBuffer, or a plain array when blocked is set. Text that is not valid JSON, sent while
  // blocked, turns into a failure to id 8.
  EXPECT_EQ(reply(BridgeReply::fail_text("no")), R"(window.__OV_INTERNALS__.runCallback(8, "no"))");
  EXPECT_EQ(reply(json_text("\"text\"")), R"(window.__OV_INTERNALS__.runCallback(7, "text"))");
  EXPECT_EQ(reply(BridgeReply::ok_raw({1, 2})), "window.__OV_INTERNALS__.runCallback(7, new Uint8Array([1,2]).buffer)");
  EXPECT_EQ(reply(BridgeReply::ok_raw({1, 2}), true), "window.__OV_INTERNALS__.runCallback(7, [1,2])");
  EXPECT_EQ(reply(json_text("{not json"), true).rfind("window.__OV_INTERNALS__.runCallback(8, \"", 0), 0u);
}

TEST_F(Scripts, ThresholdsOfTheParseFormAndOfParking) {
  // Returns a JSON object text of exactly `size` bytes. The prefix takes 6 characters and the
  // closing quote and brace take 2; the rest is x's. For example, size 10240 gives 10232 x's.
  auto object_of = [](std::size_t size) {
    std::string t = "{\"a\":\"";
    t += std::string(size - t.size() - 2, 'x');
    return t + "\"}";
  };
  // Without the channel: verbatim up to 10,240 bytes, then JSON.parse.
  EXPECT_EQ(reply(json_text(object_of(10240)), true),
            "window.__OV_INTERNALS__.runCallback(7, " + object_of(10240) + ")");
  // 10243 bytes, just over the 10240 limit. The key holds a single quote and two backslashes, so
  // the JSON.parse form must escape them for a single-quoted JavaScript string: ' becomes \' and
  // each backslash is doubled.
  std::string quoted = "{\"a'\\\\\":\"" + std::string(10232, 'x') + "\"}";
  ASSERT_EQ(quoted.size(), 10243u);
  EXPECT_EQ(reply(json_text(quoted), true), "window.__OV_INTERNALS__.runCallback(7, JSON.parse('{\"a\\'\\\\\\\\\":\"" +
                                                std::string(10232, 'x') + "\"}'))");
  // With the channel: JSON inlined up to 8,191 bytes, raw below 1,024.
  EXPECT_EQ(reply(json_text(object_of(8191))), "window.__OV_INTERNALS__.runCallback(7, " + object_of(8191) + ")");
  EXPECT_EQ(parked_count(parked), 0u);
  // 1023 raw bytes stay inline as a Uint8Array.
  EXPECT_NE(reply(BridgeReply::ok_raw(Bytes(1023, 1))).find("new Uint8Array("), std::string::npos);
  // At 8192 bytes the reply is parked. The script instead invokes the channel fetch with the
  // parking id and passes the fetched response to callback 7. A failed fetch goes to
  // console.error, not to the error id.
  const std::string collector = reply(json_text(object_of(8192)));
  const std::string before =
      "window.__OV_INTERNALS__.invoke('plugin:__OV_SHELL_MARK__|fetch', null, { headers: { "
      "'Ov-Channel-Id': '";
  const std::string after =
      "' } }).then((response) => window.__OV_INTERNALS__.runCallback(7, response))"
      ".catch(console.error)";
  ASSERT_TRUE(collector.starts_with(before) && collector.ends_with(after)) << collector;
  // The only variable part of the script is the id, which is 20 characters.
  EXPECT_EQ(collector.size(), before.size() + 20 + after.size()) << "a 20-character id";
  // 1024 raw bytes are parked too, which makes two parked replies.
  EXPECT_NE(reply(BridgeReply::ok_raw(Bytes(1024, 1))).find("'Ov-Channel-Id': '"), std::string::npos);
  EXPECT_EQ(parked_count(parked), 2u);
  // A JSON string reply is never parked.
  std::string long_string = "\"" + std::string(20000, 'y') + "\"";
  // A JSON string reply is inlined however long it is.
  EXPECT_EQ(reply(json_text(long_string)), "window.__OV_INTERNALS__.runCallback(7, " + long_string + ")");
  // The channel's own fetch never parks again.
  call.command = std::string(kChannelFetchCommand);
  EXPECT_EQ(reply(BridgeReply::ok_raw(Bytes(2000, 1))).find("invoke("), std::string::npos);
}

// Builds a fetch invocation for the channel plugin. The id, when given, goes in the lower-case
// ov-channel-id header, and the reply is written to `out`.
Invocation fetch_call(std::optional<std::string> id, BridgeReply* out, std::uint64_t page = 3,
                      std::string caller = "https://app.example/") {
  Invocation call;
  call.command = "fetch";
  call.page = page;
  call.caller_url = std::move(caller);
  if (id) call.headers["ov-channel-id"] = *id;
  call.reply = [out](BridgeReply r) { *out = std::move(r); };
  return call;
}

TEST(ParkedRepliesTest, CollectedOnceByTheCallersOwnPage) {
  auto parked = std::make_shared<ParkedReplies>();
  parked->set_current_page(3);
  // Parked for a message from the page's address, collected on the scheme
  // by the page's origin.
  auto id = parked->park(3, "https://app.example/chat", std::string("[1]"));
  ASSERT_TRUE(id);
  auto plugin = make_channel_plugin(parked);
  BridgeReply out;
  struct Taker {
    std::optional<std::string> id;
    std::uint64_t page;
    std::string caller;
    std::string error;
  };
  // Nobody else gets it, and it stays for its caller.
  for (const Taker& t :
       {Taker{std::nullopt, 3, "https://app.example/", "missing channel id header"},
        Taker{"", 3, "https://app.example/", "missing channel id header"},
        Taker{"0", 3, "https://app.example/", "data not found"},
        Taker{*id, 3, "http://orvane.localhost:8000/", "data not found"}, Taker{*id, 3, "null", "data not found"}}) {
    auto call = fetch_call(t.id, &out, t.page, t.caller);
    EXPECT_TRUE(plugin(call));
    EXPECT_EQ(out.error, json(t.error)) << t.caller;
  }
  auto call = fetch_call(*id, &out);
  plugin(call);
  EXPECT_EQ(out.text, "[1]");
  // Taking removes the entry, so a second take of the same id fails.
  call = fetch_call(*id, &out);
  plugin(call);
  EXPECT_EQ(out.error, json("data not found")) << "taken once";
  Invocation other;
  other.command = "other";
  // Commands other than fetch are declined with false.
  EXPECT_FALSE(plugin(other));
}

TEST(ParkedRepliesTest, IdsCannotBeGuessed) {
  ParkedReplies parked;
  parked.set_current_page(1);
  std::set<std::string> ids;
  for (int i = 0; i < 64; ++i) {
    auto id = parked.park(1, "https://app.example/", std::string("x"));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 20u);
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), 64u);
  // Small decimal ids match none of the 64 parked entries.
  for (int i = 0; i < 64; ++i) EXPECT_FALSE(parked.take(std::to_string(i), 1, "https://app.example/"));
}

TEST(ParkedRepliesTest, RepliesOfAPageThatIsGoneAreDropped) {
  ParkedReplies parked;
  parked.set_current_page(1);
  auto kept = parked.park(1, "https://app.example/", Bytes(5000));
  parked.park(1, "https://app.example/", std::string("[]"));
  EXPECT_EQ(parked_count(parked), 2u);
  // Changing the page drops every parked reply. Afterwards park refuses page 1 and returns no id,
  // while page 2 is accepted.
  parked.set_current_page(2);  // the page navigated away
  EXPECT_EQ(parked_count(parked), 0u);
  EXPECT_FALSE(parked.take(*kept, 2, "https://app.example/"));
  EXPECT_FALSE(parked.park(1, "https://app.example/", std::string("[]")))
      << "a late reply for the old page is not kept";
  EXPECT_TRUE(parked.park(2, "https://app.example/", std::string("[]")));
  // Page 0 means no view, and every parked reply is dropped.
  parked.set_current_page(0);  // the view is gone
  EXPECT_EQ(parked_count(parked), 0u);
}

}  // namespace
}  // namespace orvane::shell
