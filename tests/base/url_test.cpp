/*
 * Checks the Url parser and its helpers against fixed tables and against an outside reference.
 * Parameterised cases parse an input, compare the serialised href, scheme, host, explicit port and
 * path, then parse the href again to show the written form is stable. Plain tests cover query and
 * fragment presence, error messages, joining references onto a base, origins and percent coding.
 * The reference tests send each input through ours() and through reference(), which pipes one JSON
 * line per input to node running url_reference.js and reads one line back per input.
 * expect_same_as_reference compares the two results by position and reports at most 20
 * differences.
 */
#include "url.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <sstream>

#include "json.hpp"

using namespace orvane::base;

namespace {

struct ParseCase {
  const char* input;
  const char* href;
  const char* scheme;
  const char* host;
  int port;  // explicit port, -1 for none
  const char* path;
};

// Empty fixture; each TEST_P body reads its ParseCase through GetParam().
class UrlParse : public testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, SerialisesAndSplits) {
  const auto& c = GetParam();
  // parse returns a std::expected holding either a Url or an error string.
  auto url = Url::parse(c.input);
  // ASSERT ends the test on failure, so the url-> calls below never reach an error value; the
  // message names the input and the parser's error text.
  ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
  EXPECT_EQ(url->str(), c.href);
  EXPECT_EQ(url->scheme(), c.scheme);
  EXPECT_EQ(url->host(), c.host);
  // Maps an absent port to -1 so it compares with the table's marker; a default port written out,
  // such as 443 for https, must also come back absent.
  EXPECT_EQ(url->port() ? int(*url->port()) : -1, c.port);
  EXPECT_EQ(url->path(), c.path);
  // Serialising is stable: the written form parses to itself.
  auto again = Url::parse(url->str());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->str(), url->str());
}

// Each row becomes one test; the lambda builds a test name, since gtest names may hold only
// letters, digits and underscores and must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlParse,
    testing::Values(
        ParseCase{"https://app.orvane.example", "https://app.orvane.example/", "https", "app.orvane.example", -1, "/"},
        ParseCase{"HTTPS://App.Orvane.EXAMPLE:443/Chat", "https://app.orvane.example/Chat", "https",
                  "app.orvane.example", -1, "/Chat"},
        ParseCase{"http://127.0.0.1:8080/a/./b/../c", "http://127.0.0.1:8080/a/c", "http", "127.0.0.1", 8080, "/a/c"},
        ParseCase{"http://h:80", "http://h/", "http", "h", -1, "/"},
        ParseCase{"http://h:/x", "http://h/x", "http", "h", -1, "/x"},
        ParseCase{"  http://h/x\t y\n ", "http://h/x%20y", "http", "h", -1, "/x%20y"},
        ParseCase{"http:\\\\h\\a\\b", "http://h/a/b", "http", "h", -1, "/a/b"},
        ParseCase{"https://h/app/T/update/{{target}}/{{arch}}",
                  "https://h/app/T/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D", "https", "h", -1,
                  "/app/T/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D"},
        ParseCase{"http://h/%2e%2E/a/%2e/b/..", "http://h/a/", "http", "h", -1, "/a/"},
        ParseCase{"http://h/é?q=é#é", "http://h/%C3%A9?q=%C3%A9#%C3%A9", "http", "h", -1, "/%C3%A9"},
        ParseCase{"http://user:pa ss@h/", "http://user:pa%20ss@h/", "http", "h", -1, "/"},
        ParseCase{"http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1", -1, "/"},
        ParseCase{"http://2130706433/", "http://127.0.0.1/", "http", "127.0.0.1", -1, "/"},
        ParseCase{"http://[0:0::1]:81/", "http://[::1]:81/", "http", "[::1]", 81, "/"},
        ParseCase{"http://EX%41MPLE.org/", "http://example.org/", "http", "example.org", -1, "/"},
        ParseCase{"http://bücher.example/", "http://xn--bcher-kva.example/", "http", "xn--bcher-kva.example", -1, "/"},
        ParseCase{"orvane://localhost/index.html", "orvane://localhost/index.html", "orvane", "localhost", -1,
                  "/index.html"},
        ParseCase{"ipc://localhost", "ipc://localhost", "ipc", "localhost", -1, ""},
        ParseCase{"Custom://Host:80/x", "custom://Host:80/x", "custom", "Host", 80, "/x"},
        ParseCase{"mailto:someone@example.org", "mailto:someone@example.org", "mailto", "", -1, "someone@example.org"},
        ParseCase{"file:///tmp/a b", "file:///tmp/a%20b", "file", "", -1, "/tmp/a%20b"},
        ParseCase{"file://localhost/etc", "file:///etc", "file", "", -1, "/etc"},
        ParseCase{"wss://h:443/", "wss://h/", "wss", "h", -1, "/"},
        ParseCase{"https:///x", "https://x/", "https", "x", -1, "/"}),
    [](const testing::TestParamInfo<ParseCase>& info) {
      // The input's letters and digits, with the case's index to keep names unique.
      std::string name;
      // Walks the C string up to its terminator. The cast to unsigned char keeps isalnum defined
      // for bytes above 127, such as the UTF-8 bytes of "é", which are dropped.
      for (const char* c = info.param.input; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name.substr(0, 40) + "_" + std::to_string(info.index);
    });

// An empty query or fragment differs from none. "?#" gives present empty strings, while a URL
// without them gives nullopt. Each component is escaped with its own set, so the apostrophe
// becomes %27 in the query and the space %20 in the fragment.
TEST(UrlParse, QueryAndFragmentPresence) {
  auto a = Url::parse("https://h/p?#");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->query(), std::optional<std::string>(""));
  EXPECT_EQ(a->fragment(), std::optional<std::string>(""));
  auto b = Url::parse("https://h/p");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->query().has_value());
  EXPECT_FALSE(b->fragment().has_value());
  auto c = Url::parse("https://h/p?a=1&b='x'#f g");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c->query(), "a=1&b=%27x%27");
  EXPECT_EQ(*c->fragment(), "f%20g");
}

TEST(UrlParse, Errors) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"", "relative URL without a base"},
      {"/chat", "relative URL without a base"},
      {"app.orvane.example", "relative URL without a base"},
      {"1http://h/", "relative URL without a base"},
      {"http://", "empty host"},
      {"https://?x", "empty host"},
      {"https://:443/", "empty host"},
      {"http://u@/", "empty host"},
      {"http://h:65536/", "invalid port number"},
      {"http://h:8o/", "invalid port number"},
      {"http://a b/", "invalid domain character"},
      {"http://a%25b/", "invalid domain character"},
      {"http://a<b/", "invalid domain character"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://09/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2]/", "invalid IPv6 address"},
      {"http://[::1%25eth0]/", "invalid IPv6 address"},
      {"http://%ff/", "invalid international domain name"},
      {"x://a b/", "invalid domain character"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    // On an unexpected success the message prints the serialisation; url holds a value then, so
    // ->str() is valid.
    ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->str();
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

TEST(UrlJoin, Table) {
  struct Case {
    const char* base;
    const char* ref;
    const char* result;
  } cases[] = {
      {"https://h", "/chat", "https://h/chat"},
      {"https://h/some/path/", "/chat", "https://h/chat"},
      {"https://h:8443/a/b?q#f", "/chat", "https://h:8443/chat"},
      {"https://h/a/b", "c", "https://h/a/c"},
      {"https://h/a/b/", "c/./d", "https://h/a/b/c/d"},
      {"https://h/a/b", "../../../x", "https://h/x"},
      {"https://h/a/b?q", "?r", "https://h/a/b?r"},
      {"https://h/a/b?q#f", "#g", "https://h/a/b?q#g"},
      {"https://h/a/b?q#f", "", "https://h/a/b?q"},
      {"https://h/a", "//other:81/p", "https://other:81/p"},
      {"https://h/a", "http://x/y", "http://x/y"},
      {"https://h/a/b", "https:c", "https://h/a/c"},
      {"https://h/a/b", "https:/c", "https://h/c"},
      {"https://h/a/b", "https:\\c", "https://h/c"},
      {"https://h/a/b", "https://c/d", "https://c/d"},
      {"https://h/a/b", "https:\\\\c/d", "https://c/d"},
      {"https://h/a/b?q", "https:", "https://h/a/b?q"},
      {"orvane://localhost/dir/index.html", "start.js", "orvane://localhost/dir/start.js"},
      {"mailto:x@y", "#f", "mailto:x@y#f"},
  };
  for (const auto& c : cases) {
    auto base = Url::parse(c.base);
    // The base must parse before join can be tried; the message names the base that failed.
    ASSERT_TRUE(base) << c.base;
    auto joined = base->join(c.ref);
    ASSERT_TRUE(joined) << c.base << " + " << c.ref << ": " << joined.error();
    EXPECT_EQ(joined->str(), c.result) << c.base << " + " << c.ref;
  }
  // A base with an opaque path, such as mailto, accepts only a fragment reference, as the "#f" row
  // above shows; a path reference is refused with its own message.
  auto mail = Url::parse("mailto:x@y");
  ASSERT_TRUE(mail);
  auto bad = mail->join("/chat");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "relative URL with a cannot-be-a-base base");
}

// same_origin is checked in both directions, so it must be symmetric. Default ports and the letter
// case of scheme and host do not matter. mailto and file URLs are not same-origin even with an
// identical URL.
TEST(UrlOrigin, OriginAndSameOrigin) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://h/x", "https://h:443/y?z", true},
      {"https://h/x", "HTTPS://H/", true},
      {"https://h/x", "http://h/x", false},
      {"https://h/x", "https://h:444/x", false},
      {"https://h/x", "https://sub.h/x", false},
      {"http://h:80/", "http://h/", true},
      {"orvane://localhost/a", "orvane://localhost/b", true},
      {"orvane://localhost/a", "orvane://localhost:1/b", false},
      {"mailto:a@b", "mailto:a@b", false},
      {"file:///a", "file:///a", false},
  };
  for (const auto& c : cases) {
    auto a = Url::parse(c.a);
    auto b = Url::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(a->same_origin(*b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(b->same_origin(*a), c.same) << c.b << " vs " << c.a;
  }
  // origin() writes the scheme, the host and any non-default port. Here the 443 and the uppercase
  // host vanish, and a mailto URL gives an empty string.
  EXPECT_EQ(Url::parse("https://H:443/x?y")->origin(), "https://h");
  EXPECT_EQ(Url::parse("http://127.0.0.1:8080/x")->origin(), "http://127.0.0.1:8080");
  EXPECT_EQ(Url::parse("orvane://localhost/index.html")->origin(), "orvane://localhost");
  EXPECT_EQ(Url::parse("mailto:a@b")->origin(), "");
  // port_or_default falls back to the scheme's default (443 for https) and gives nullopt for a
  // scheme without one, such as ipc.
  EXPECT_EQ(Url::parse("https://h/")->port_or_default(), std::optional<std::uint16_t>(443));
  EXPECT_EQ(Url::parse("ipc://localhost/")->port_or_default(), std::nullopt);
  EXPECT_EQ(default_port("ftp"), std::optional<std::uint16_t>(21));
  EXPECT_FALSE(default_port("file").has_value());
}

// With no set given, percent_encode escapes everything except letters, digits and -_.!~*'(), so
// "/", "?", "=" and "%" itself are escaped. The named sets keep their own delimiters: the path set
// leaves "/" but escapes braces.
TEST(PercentEncoding, EncodeAndDecode) {
  EXPECT_EQ(percent_encode("a b/c?d=é%"), "a%20b%2Fc%3Fd%3D%C3%A9%25");
  EXPECT_EQ(percent_encode("AZaz09-_.!~*'()"), "AZaz09-_.!~*'()");
  EXPECT_EQ(percent_encode("plugin:fs|read_file"), "plugin%3Afs%7Cread_file");
  EXPECT_EQ(percent_encode("/a b/{x}", EncodeSet::path), "/a%20b/%7Bx%7D");
  EXPECT_EQ(percent_encode("a=b c#", EncodeSet::query), "a=b%20c%23");
  EXPECT_EQ(percent_encode("a`b", EncodeSet::fragment), "a%60b");
  EXPECT_EQ(percent_encode("u:s@", EncodeSet::userinfo), "u%3As%40");

  // percent_decode turns only complete %XX pairs back into bytes, in either letter case, and
  // leaves short or non-hex sequences as written.
  EXPECT_EQ(percent_decode("%73tart.css"), "start.css");
  EXPECT_EQ(percent_decode("%C3%a9"), "é");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  // Decoding yields raw bytes without any UTF-8 check, even a NUL, so that expected string is
  // built with an explicit length of 2.
  EXPECT_EQ(percent_decode("%ff"), std::string("\xff"));
  EXPECT_EQ(percent_decode("%00x"), std::string("\0x", 2));
  // Round trip: each byte string, including control bytes, must come back unchanged after encoding
  // and then decoding.
  for (const char* text : {"", "x", "a b%c/é\x01\xff", "plugin:__OV_SHELL_MARK__|fetch"})
    EXPECT_EQ(percent_decode(percent_encode(text)), text);
}

// An address, or a reference with the base it is resolved against.
struct Input {
  std::string text;
  // Set when text is a reference to resolve with join; nullopt means text is parsed on its own.
  std::optional<std::string> base;
};

// Gives our result for one Input in the same shape as reference(): the serialisation, or nullopt
// for any refusal, including a base that fails to parse. The starting unexpected value is
// overwritten on both branches; it only gives the variable an initial value.
std::optional<std::string> ours(const Input& in) {
  std::expected<Url, std::string> url = std::unexpected("");
  if (in.base) {
    auto base = Url::parse(*in.base);
    if (!base) return std::nullopt;
    // A refused join is also turned into nullopt by the check below.
    url = base->join(in.text);
  } else {
    url = Url::parse(in.text);
  }
  if (!url) return std::nullopt;
  return url->str();
}

// The serialised URL (or nullopt for a refusal) of each input by the URL
// class of the installed JavaScript run time, which follows the standard.
std::vector<std::optional<std::string>> reference(const std::vector<Input>& inputs) {
  std::string lines;
  // One JSON line per input: a bare string for an address, or a two-element array of reference
  // then base. Answers are paired with inputs by line position, so the order must hold.
  for (const auto& in : inputs) lines += json_text(in.base ? json::array({in.text, *in.base}) : json(in.text)) + "\n";
  // Runs node found on the search path. OV_TEST_DATA_DIR must be a string literal, since it is
  // joined to the file name at compile time.
  const char* argv[] = {"node", OV_TEST_DATA_DIR "/url_reference.js", nullptr};
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) node =
      g_subprocess_newv(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error);
  // If node cannot start, the test fails and an empty vector returns; the size assertion in
  // expect_same_as_reference then stops the comparison.
  if (!node) {
    ADD_FAILURE() << "node cannot be started: " << error->message;
    return {};
  }
  g_autoptr(GBytes) input = g_bytes_new(lines.data(), lines.size());
  g_autoptr(GBytes) output = nullptr;
  // communicate writes all the input, closes stdin and collects all of stdout without a pipe
  // deadlock on large input; stderr is not piped.
  if (!g_subprocess_communicate(node, input, nullptr, &output, nullptr, &error)) {
    ADD_FAILURE() << error->message;
    return {};
  }
  // A failed exit is recorded, but the output is still parsed so the differences can be reported
  // too.
  EXPECT_TRUE(g_subprocess_get_successful(node));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(output, &size));
  // data can be null when there is no output, so an empty string is used then; size bounds the
  // copy because GBytes data need not end in NUL.
  std::istringstream stream(std::string(data ? data : "", size));
  std::vector<std::optional<std::string>> out;
  for (std::string line; std::getline(stream, line);) {
    auto value = parse_json(line);
    // Any line that is not a JSON string, such as null, counts as a refusal, matching nullopt from
    // ours().
    out.push_back(value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt);
  }
  return out;
}

// This ASSERT returns only from this helper, not from the calling test. The loop stops after 20
// reported differences so that one broad mismatch does not flood the log.
void expect_same_as_reference(const std::vector<Input>& inputs) {
  const auto expected = reference(inputs);
  ASSERT_EQ(expected.size(), inputs.size());
  int differences = 0;
  for (std::size_t i = 0; i < inputs.size() && differences < 20; ++i) {
    const auto got = ours(inputs[i]);
    if (got == expected[i]) continue;
    ++differences;
    // The input is printed as JSON so spaces, tabs and control characters stay visible.
    ADD_FAILURE() << json_text(json(inputs[i].text)) << (inputs[i].base ? " against " + *inputs[i].base : "")
                  << ": ours " << got.value_or("(refused)") << ", reference " << expected[i].value_or("(refused)");
  }
}

// Hand-picked addresses in the groups the inline comments name, then reference and base pairs, all
// checked against the reference in a single node run.
TEST(UrlReference, TrickyInputs) {
  std::vector<Input> inputs;
  for (const char* text :
       {// Hosts missing around credentials and ports.
        "x://u@:/p", "x://:/p", "x://u@:1/p", "x://u@/p", "x://@/p", "x://h:/p", "x:///p", "http://u@:1/",
        "file://u@host", "file://host:1/", "file://h/x", "file://localhost./x", "file://LOCALHOST/x",
        // International and ACE labels.
        "http://xn--/", "http://xn--a.com/", "http://a.xn--/", "http://XN--MNCHEN-3YA.de/", "http://münchen.de./",
        "http://ÄB.de./", "http://faß.de/", "http://ＡＢＣ.com/", "http://a\u00ad.com/", "http://☃.net/",
        "http://ab--c.com/", "http://-a.com/", "http://a-.com/", "http://x_y/", "http://a\u200cb/",
        "http://%F0%9F%92%A9.la/", "http://%ff/", "http://a%2Eb/", "http://a..b/", "http://./", "http://../",
        // IPv6 and IPv4 forms.
        "http://[::ffff:1.2.3.4]/", "http://[::abcd:1]/", "http://[::1.2.3.4]/", "http://[::127.0.0.1]/",
        "http://[0:0:0:0:0:ffff:102:304]/", "http://[1:0:0:2::3:0]/", "http://[1:0:0:2:0:0:3:0]/", "http://[::]/",
        "http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[1::2:3:4:5:6:7]/", "http://[:1]/",
        "http://[1:::1]/", "http://[1::1.2.3]/", "http://[1::1.2.3.04]/", "http://[1::1.2.3.4.5]/",
        "http://[::1%25eth0]/", "http://[ffff::1.2.3.4]/", "x://[::ffff:1.2.3.4]/", "http://0x7f.1/",
        "http://1.2.3.4./", "http://1.2.3./", "http://256.1/", "http://4294967295/", "http://4294967296/",
        "http://0xffffffff/", "http://a.0x/", "http://a.09/", "http://09.a/", "http://1..2/",
        // Drive letters and file paths.
        "file://host/C|/x", "file:///C|/x", "file:C|/x", "file:/C|/x", "file://C|/x", "file:c:\\x\\y",
        "file:///C:/../..", "file:///C|/a/../..", "file://h/C|", "file:///c:", "file:\\\\h:#f",
        // Paths, queries, fragments and opaque paths.
        "non-spec:/.//p", "non-spec:/..//p", "x:/.//", "http://h/a%2e%2e/b", "http://h/a/%2e", "http://h?q#f",
        "x://h?q", "x:?q", "blob:http://a/", "mailto:a b", "data:,a b", "http://h/\"<>`{}", "x://h/\"<>`{}",
        "http://h?'", "x://h?'", "http://h/%zz", "x://ä/", "x://%C3%A4/", "x://a b/", "http://h/ä?ä#ä",
        "  http://h/a\tb\n ", "http:h", "http:/h", "http:///h", "x:///h", "x:////h", "file:////h", "ws://h:80/",
        "wss://h:443/", "ftp://h:21/", "http://h:65535/", "http://h:65536/", "http://h:08/", "HTTP://H/"}) {
    // Absolute inputs carry no base, so ours() parses them directly.
    inputs.push_back({text, std::nullopt});
  }
  // Each pair is copied into the structured binding; turning base into a std::string marks the
  // input as a join.
  for (auto [ref, base] : std::initializer_list<std::pair<const char*, const char*>>{
           {"//h/p", "http://a/b"},    {"../c", "http://a/b/d"},  {"/C|/x", "file:///D:/y"}, {"C|/x", "file:///D:/y"},
           {"..", "file:///C:/"},      {"x", "file:///C:"},       {"/x", "file:///C:/y"},    {"//u@:/", "x://h/"},
           {"http:x", "http://a/b/c"}, {"https:x", "http://a/b"}, {"\\\\h\\p", "http://a/"}, {"?", "http://a/b?c#d"},
           {"", "http://a/b?c#d"},     {"file:x", "file:///a/b"}, {"//", "file:///a"},       {"///x", "file://h/a"},
           {"?q", "file://h/a?p"},     {"#f", "file://h/a?p"},    {"", "file://h/a?p#f"},    {"x", "file://h/"},
           {"#g", "mailto:x"}}) {
    inputs.push_back({ref, std::string(base)});
  }
  expect_same_as_reference(inputs);
}

// Addresses put together at random from pieces that meet the parser's
// edge cases; the seed is fixed, so every run tries the same ones.
TEST(UrlReference, PiecedTogether) {
  const std::vector<std::string> schemes = {"http:", "https:", "HTTP:", "ws:", "ftp:", "file:", "x:"};
  const std::vector<std::string> slashes = {"//", "/", "", "\\\\", "///"};
  const std::vector<std::string> infos = {"", "u@", "u:p@", ":@", "@", "u@:", ":p@", "a%40b@"};
  const std::vector<std::string> hosts = {"h",
                                          "H.example",
                                          "",
                                          "[::1]",
                                          "[::ffff:1.2.3.4]",
                                          "1.2.3.4",
                                          "0x7f.1",
                                          "xn--",
                                          "ex%41mple",
                                          "münchen.de",
                                          "a..b",
                                          "[::abcd:1]",
                                          "%",
                                          "localhost",
                                          "C|",
                                          "c:",
                                          "123",
                                          "999999999999",
                                          "[::1.2.3.4]",
                                          "a.b.",
                                          "ÄB.de.",
                                          "xn--mnchen-3ya.de",
                                          "1.2.3.4.",
                                          "[0::0:1]",
                                          "%00",
                                          "a%2Eb",
                                          "☃",
                                          "a b"};
  const std::vector<std::string> ports = {"", ":", ":80", ":0", ":65536", ":1", ":443", ":x"};
  const std::vector<std::string> paths = {"",   "/",   "/a/../b", "/%2e%2E/c", "/C|/x", "?q",     "#f",     "/{x}",
                                          "/ä", "/./", "/a b",    "/C:",       "/c|",   "\\a\\b", "/a/./b/"};
  const std::vector<std::string> bases = {"http://a/b/c/d;p?q", "file:///C:/x/y", "file://h/a/b",
                                          "x://h/a/b",          "x:/a/b",         "https://u:p@h:1/a?q#f",
                                          "file:///",           "x://h",          "ws://[::1]/a/"};
  const std::vector<std::string> refs = {"",   "/",   "//",    "\\\\",  "./",    "a",   "?",   "#",     "?x#y", "C|",
                                         "C:", "/C|", "x:",    "http:", "file:", "//h", "///", "ä",     " ",    "\t",
                                         "@",  ":",   "[::1]", "h:8",   "u@h",   "{}",  "|",   "\u3000"};
  std::mt19937 random(20261213);
  // pick draws a uniform index in [0, size - 1]; every list here is non-empty, so the upper bound
  // cannot wrap around.
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  std::vector<Input> inputs;
  // 4000 absolute addresses built by joining scheme, slashes, userinfo, host, port and path, so
  // many of them are not valid URLs and must be refused the same way.
  for (int i = 0; i < 4000; ++i) {
    const std::string scheme = pick(schemes);
    std::string slash = pick(slashes);
    const std::string info = pick(infos), host = pick(hosts), port = pick(ports), path = pick(paths);
    // A file URL whose would-be authority lands in its path meets the drive
    // letter stray (see below) as soon as a ".." follows.
    if (scheme == "file:" && (path.find("..") != std::string::npos || path.find("%2e%2E") != std::string::npos))
      slash = "//";
    inputs.push_back({scheme + slash + info + host + port + path, std::nullopt});
  }
  // 3000 references, each one to four pieces from refs joined together, resolved against a
  // randomly picked base; the bases mix special, file and non-special schemes.
  for (int i = 0; i < 3000; ++i) {
    std::string ref;
    for (int n = std::uniform_int_distribution<int>(1, 4)(random); n > 0; --n) ref += pick(refs);
    inputs.push_back({ref, pick(bases)});
  }
  expect_same_as_reference(inputs);
}

// Where the reference run time is known to stray from the standard: a
// ".." that empties a path keeps one empty segment, a drive letter is only
// ever two characters, a base with an opaque path takes nothing but a
// fragment, and a label of right-to-left digits alone breaks the Bidi rule.
TEST(UrlReference, StandardWhereTheReferenceStrays) {
  // Inputs whose expected result is fixed here by the standard rather than by the reference; a
  // nullptr href means our parser must refuse the input.
  struct Case {
    Input in;
    const char* href;  // nullptr: refused
  } cases[] = {
      {{"x://h/..", std::nullopt}, "x://h/"},     {{"x://h/%2e%2E?q", std::nullopt}, "x://h/?q"},
      {{"x:/..", std::nullopt}, "x:/"},           {{"x:/a/../..", std::nullopt}, "x:/"},
      {{"..", std::string("x://h")}, "x://h/"},   {{"file:/u:p@h/../c", std::nullopt}, "file:///c"},
      {{"?x", std::string("mailto:x")}, nullptr}, {{"a", std::string("mailto:x")}, nullptr},
      {{"http://١٢/", std::nullopt}, nullptr},    {{"http://xn--9hbc/", std::nullopt}, nullptr},
  };
  for (const auto& c : cases) {
    const auto got = ours(c.in);
    // Compared with ours() directly, so this test does not start node.
    EXPECT_EQ(got, c.href ? std::optional<std::string>(c.href) : std::nullopt) << c.in.text;
  }
}

}  // namespace
