// Decoding of POSTs on the "ipc" scheme, their responses and the key.
#include <gtest/gtest.h>

#include <set>

#include "bridge/testing.hpp"
#include "bridge/text_codes.hpp"
#include "bridge/transport.hpp"

namespace orvane::shell {
namespace {

// Builds a request that decodes successfully: every header the decoder reads is present, the path
// is percent-encoded, and the callback uses a leading plus sign, which parse_u32 accepts. The body
// defaults to a small JSON object and can be replaced to test body parsing.
SchemeRequest good(std::string body = "{\"a\":1}") {
  SchemeRequest r;
  r.method = "POST";
  r.path = "/plugin%3Afs%7Cread_file";
  // X-Extra is not a header the decoder needs. The first test checks that it is still passed
  // through, under a lower-case key.
  r.headers = {{"Content-Type", "application/json"}, {"Ov-Invoke-Key", "k"},
               {"Origin", "https://site.example"},   {"Ov-Callback", "+5"},
               {"Ov-Error", "4294967295"},           {"X-Extra", "yes"}};
  r.body.assign(body.begin(), body.end());
  return r;
}

// Starts from good() and replaces one header. Every header named exactly `name` is erased first,
// so the result holds at most one, and nullopt leaves the header absent. Matching is
// case-sensitive here, so a differently cased name would survive.
SchemeRequest with(std::string name, std::optional<std::string> value) {
  SchemeRequest r = good();
  std::erase_if(r.headers, [&](const auto& h) { return h.first == name; });
  if (value) r.headers.emplace_back(name, *value);
  return r;
}

TEST(BridgeDecode, AGoodPostBecomesACall) {
  auto call = decode_scheme_request(good());
  ASSERT_TRUE(call);
  // The leading slash is dropped, and %3A and %7C decode to the colon and bar that
  // split_plugin_command later separates.
  EXPECT_EQ(call->command, "plugin:fs|read_file");
  EXPECT_EQ(call->callback, 5u);
  EXPECT_EQ(call->error, 4294967295u);
  EXPECT_EQ(call->invoke_key, "k");
  // The Origin gains a trailing slash, so it is parsed as a URL and re-serialised rather than
  // copied as given.
  EXPECT_EQ(call->caller_url, "https://site.example/");
  EXPECT_EQ(std::get<json>(call->body), json::parse(R"({"a":1})"));
  EXPECT_EQ(call->headers.at("x-extra"), "yes");
}

TEST(BridgeDecode, BodiesByContentType) {
  // An empty body under a JSON content type decodes to an empty object rather than failing to
  // parse.
  EXPECT_EQ(std::get<json>(decode_scheme_request(good(""))->body), json::object());
  auto raw = decode_scheme_request(with("Content-Type", "application/octet-stream"));
  EXPECT_EQ(std::get<Bytes>(raw->body), (Bytes{'{', '"', 'a', '"', ':', '1', '}'}));
  auto absent = decode_scheme_request(with("Content-Type", std::nullopt));
  // Without a Content-Type the body stays raw bytes. "Application/JSON" still decodes as JSON, so
  // the content type is matched without regard to case.
  EXPECT_TRUE(std::holds_alternative<Bytes>(absent->body));
  auto upper = decode_scheme_request(with("Content-Type", "Application/JSON"));
  EXPECT_TRUE(std::holds_alternative<json>(upper->body));
}

TEST(BridgeDecode, ARawBodyIsMovedIntoTheCall) {
  SchemeRequest r = with("Content-Type", "application/octet-stream");
  // A one-MiB body makes a copy a separate allocation. Comparing data pointers after the move
  // shows the decoder takes over the request's buffer.
  r.body.assign(std::size_t{1} << 20, 0xab);
  const std::uint8_t* buffer = r.body.data();
  auto call = decode_scheme_request(std::move(r));
  ASSERT_TRUE(call);
  const Bytes& body = std::get<Bytes>(call->body);
  EXPECT_EQ(body.size(), std::size_t{1} << 20);
  EXPECT_EQ(body.data(), buffer);  // the same buffer: nothing was copied
}

// Each case breaks one thing in an otherwise good request, so the expected text also pins which
// check fires first. GET gets 405 and every other refusal gets 500, each with a text/plain body.
// "4294967296" is one past the u32 range and is refused rather than wrapped. A content type with a
// charset parameter is refused, so parameters are not stripped.
TEST(BridgeDecode, RefusalsInTheirOrder) {
  struct Case {
    SchemeRequest request;
    int status;
    std::string text;
  };
  SchemeRequest get = good();
  get.method = "GET";
  std::vector<Case> cases = {
      {get, 405, "only POST and OPTIONS are allowed"},
      {with("Content-Type", "nonsense"), 500, "unknown content type"},
      {with("Ov-Invoke-Key", std::nullopt), 500, "missing Ov-Invoke-Key header"},
      {with("Ov-Invoke-Key", "\x01"), 500, "Ov invoke key header value must be a string"},
      {with("Origin", std::nullopt), 500, "missing Origin header"},
      {with("Origin", "caf\xc3\xa9"), 500, "Origin header value must be a string"},
      {with("Origin", "null"), 500, "Origin header is not a valid URL"},
      {with("Ov-Callback", std::nullopt), 500, "missing Ov-Callback header"},
      {with("Ov-Callback", "\x7f"), 500, "Ov callback header value must be a string"},
      {with("Ov-Callback", "-5"), 500, "Ov callback header value must be a numeric string"},
      {with("Ov-Callback", "4294967296"), 500, "Ov callback header value must be a numeric string"},
      {with("Ov-Callback", ""), 500, "Ov callback header value must be a numeric string"},
      {with("Ov-Error", std::nullopt), 500, "missing Ov-Error header"},
      {with("Ov-Error", "1x"), 500, "Ov error header value must be a numeric string"},
      {good("{"), 500,
       "syntax error while parsing object key - unexpected end of input; "
       "expected string literal at line 1 column 2"},
      {good(std::string("{\"a\":1}\0}}}", 11)), 500, "trailing characters at line 1 column 8"},
      {good(std::string(129, '[')), 500, "recursion limit exceeded at line 1 column 129"},
      {with("Content-Type", "application/json; charset=utf-8"), 500,
       "content type application/json; charset=utf-8 is not implemented"},
      {with("Content-Type", "text/html"), 500, "content type text/html is not implemented"},
  };
  for (const Case& c : cases) {
    auto out = decode_scheme_request(c.request);
    ASSERT_FALSE(out) << c.text;
    EXPECT_EQ(out.error().status, c.status) << c.text;
    // body_view reads the response body as text, so the message can be compared directly.
    EXPECT_EQ(body_view(out.error()), c.text);
    EXPECT_EQ(out.error().headers, (decltype(out.error().headers){{"Content-Type", "text/plain"}}));
  }
}

// OPTIONS is answered on the error side of the result: a 200 with an empty body and only the
// allow-headers header. The request has no headers at all, so none of the header checks run for
// it.
TEST(BridgeDecode, OptionsIsThePreflightAnswer) {
  SchemeRequest r;
  r.method = "OPTIONS";
  auto out = decode_scheme_request(r);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().status, 200);
  EXPECT_EQ(body_view(out.error()), "");
  EXPECT_EQ(out.error().headers, (decltype(out.error().headers){{"Access-Control-Allow-Headers", "*"}}));
}

TEST(BridgeDecode, CommandIsPercentDecodedAndInvalidUtf8Replaced) {
  SchemeRequest r = good();
  // %20 decodes to a space. %FF is not valid UTF-8 on its own, so it becomes the three-byte
  // replacement character instead of failing the request.
  r.path = "/a%20b%FF";
  EXPECT_EQ(decode_scheme_request(r)->command, "a b\xEF\xBF\xBD");
}

TEST(BridgeResponse, RepliesAsResponses) {
  // The serialised body lists keys in sorted order ("a" before "b"), and a JSON success carries
  // Ov-Response: ok after its content type.
  auto ok = reply_response(BridgeReply::ok_json(json::parse(R"({"b":1,"a":[true]})")));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(body_view(ok), R"({"a":[true],"b":1})");
  EXPECT_EQ(ok.headers, (decltype(ok.headers){{"Content-Type", "application/json"}, {"Ov-Response", "ok"}}));
  auto raw = reply_response(BridgeReply::ok_raw({0, 255}));
  EXPECT_EQ(body_view(raw), std::string_view("\x00\xff", 2));
  EXPECT_EQ(raw.headers[0].second, "application/octet-stream");
  Bytes big(std::size_t{1} << 20, 7);
  const std::uint8_t* buffer = big.data();
  auto moved = reply_response(BridgeReply::ok_raw(std::move(big)));
  EXPECT_EQ(body_view(moved).data(), reinterpret_cast<const char*>(buffer));  // handed over, not copied
  auto fail = reply_response(BridgeReply::fail_text("a\"b\\c\n\x01"));
  EXPECT_EQ(body_view(fail), R"("a\"b\\c\n\u0001")");
  EXPECT_EQ(fail.headers[1], (std::pair<std::string, std::string>{"Ov-Response", "error"}));
}

TEST(InvokeKey, Z85AndFreshKeys) {
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  // Eight input bytes become ten characters, five for each four-byte group.
  EXPECT_EQ(z85_encode(hello, sizeof hello), "HelloWorld");
  std::set<std::string> keys;
  // Fifty fresh keys must each be 20 characters long, and a single repeat would make the final set
  // hold fewer than 50.
  for (int i = 0; i < 50; ++i) {
    auto key = make_invoke_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 20u);
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 50u);
}

TEST(ParseU32, Forms) {
  EXPECT_EQ(parse_u32("+5"), 5u);
  EXPECT_EQ(parse_u32("0"), 0u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  // A leading plus is accepted. A lone plus, a minus sign, surrounding spaces, the empty string
  // and values above 4294967295 are all rejected, so the parser neither trims nor wraps.
  for (const char* bad : {"", "+", "-1", "4294967296", "12345678901", " 1", "1 "}) EXPECT_FALSE(parse_u32(bad)) << bad;
}

}  // namespace
}  // namespace orvane::shell
