#include <gtest/gtest.h>

#include "base.hpp"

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

class UrlParse : public testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, SerialisesAndSplits) {
  const auto& c = GetParam();
  auto url = Url::parse(c.input);
  ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
  EXPECT_EQ(url->str(), c.href);
  EXPECT_EQ(url->scheme(), c.scheme);
  EXPECT_EQ(url->host(), c.host);
  EXPECT_EQ(url->port() ? int(*url->port()) : -1, c.port);
  EXPECT_EQ(url->path(), c.path);
  // Serialising is stable: the written form parses to itself.
  auto again = Url::parse(url->str());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->str(), url->str());
}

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
        ParseCase{"https://h/app/T/update/{{target}}/{{arch}}", "https://h/app/T/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D",
                  "https", "h", -1, "/app/T/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D"},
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
        ParseCase{"https:///x", "https://x/", "https", "x", -1, "/"}));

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
    ASSERT_TRUE(base) << c.base;
    auto joined = base->join(c.ref);
    ASSERT_TRUE(joined) << c.base << " + " << c.ref << ": " << joined.error();
    EXPECT_EQ(joined->str(), c.result) << c.base << " + " << c.ref;
  }
  auto mail = Url::parse("mailto:x@y");
  ASSERT_TRUE(mail);
  auto bad = mail->join("/chat");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "relative URL with a cannot-be-a-base base");
}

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
  EXPECT_EQ(Url::parse("https://H:443/x?y")->origin(), "https://h");
  EXPECT_EQ(Url::parse("http://127.0.0.1:8080/x")->origin(), "http://127.0.0.1:8080");
  EXPECT_EQ(Url::parse("orvane://localhost/index.html")->origin(), "orvane://localhost");
  EXPECT_EQ(Url::parse("mailto:a@b")->origin(), "");
  EXPECT_EQ(Url::parse("https://h/")->port_or_default(), std::optional<std::uint16_t>(443));
  EXPECT_EQ(Url::parse("ipc://localhost/")->port_or_default(), std::nullopt);
  EXPECT_EQ(default_port("ftp"), std::optional<std::uint16_t>(21));
  EXPECT_FALSE(default_port("file").has_value());
}

TEST(PercentEncoding, EncodeAndDecode) {
  EXPECT_EQ(percent_encode("a b/c?d=é%"), "a%20b%2Fc%3Fd%3D%C3%A9%25");
  EXPECT_EQ(percent_encode("AZaz09-_.!~*'()"), "AZaz09-_.!~*'()");
  EXPECT_EQ(percent_encode("plugin:fs|read_file"), "plugin%3Afs%7Cread_file");
  EXPECT_EQ(percent_encode("/a b/{x}", EncodeSet::path), "/a%20b/%7Bx%7D");
  EXPECT_EQ(percent_encode("a=b c#", EncodeSet::query), "a=b%20c%23");
  EXPECT_EQ(percent_encode("a`b", EncodeSet::fragment), "a%60b");
  EXPECT_EQ(percent_encode("u:s@", EncodeSet::userinfo), "u%3As%40");

  EXPECT_EQ(percent_decode("%73tart.css"), "start.css");
  EXPECT_EQ(percent_decode("%C3%a9"), "é");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%ff"), std::string("\xff"));
  EXPECT_EQ(percent_decode("%00x"), std::string("\0x", 2));
  for (const char* text : {"", "x", "a b%c/é\x01\xff", "plugin:__OV_SHELL_MARK__|fetch"})
    EXPECT_EQ(percent_decode(percent_encode(text)), text);
}

}  // namespace
