// Redirects that the client follows itself (a request with a route, as
// the downloader's) against hostile answers of a server on 127.0.0.1,
// beside curl's own following of the same (a request without a route).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "eventually.hpp"
#include "http.hpp"
#include "http_test_server.hpp"

namespace orvane::atelier {
namespace {

using testing::TestHttpServer;

// What a GET came to: "<status> <body>", or the failure's display text.
std::string answer(const std::string& url, bool routed) {
  base::HttpRequest request;
  request.url = url;
  request.user_agent = "probe";
  request.max_redirects = 5;
  request.stall_timeout_seconds = 20;
  if (routed) request.route = [](const std::string&) { return std::vector<std::string>{""}; };
  std::string body;
  base::HttpSink sink;
  sink.on_body = [&](std::string_view piece) -> std::expected<void, std::string> {
    body.append(piece);
    return {};
  };
  const auto got = base::http_get(request, sink);
  if (!got) return base::http_failure_text(got.error());
  return std::to_string(got->status) + " " + body;
}

std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  }
  return text;
}

// The body bytes the server sent for the request tagged so, once its
// answer has ended; -1 when it does not tell within ten seconds.
long long sent_for(const TestHttpServer& server, const std::string& tag) {
  std::string got;
  if (!ov_test::eventually([&] { return (got = answer(server.url("/sent?tag=" + tag), false)).starts_with("200 "); },
                           std::chrono::seconds(10), std::chrono::milliseconds(50)))
    return -1;
  return std::stoll(got.substr(4));
}

struct Hostile {
  std::string name;
  // {SELF} and {OTHER}: the two servers' origins; {SELF_AUTH} and
  // {OTHER_AUTH}: the same with a user name and password; {SELF_PORT} and
  // {OTHER_PORT}: their ports.
  std::string url;
  std::string routed;   // the answer when the client follows: exact, or its start when it ends in "…"
  bool as_curl;         // curl's own following answers the same
  bool endless;         // the redirect's body has no end: the server must have sent little of it
  std::string absent;   // a text the answer must not hold
  std::string present;  // a text the answer must hold
};

void PrintTo(const Hostile& c, std::ostream* out) { *out << c.name; }

const std::string kEchoSelf = "200 Host: 127.0.0.1:{SELF_PORT}\n…";
const std::string kEchoOther = "200 Host: 127.0.0.1:{OTHER_PORT}\n…";

const Hostile kCases[] = {
    // name, url, routed answer, as curl, endless, absent, present
    {"EndlessBodyWithConnectionClose", "{SELF}/x?to=/echo&rbody=close", kEchoSelf, true, true, "", ""},
    // Curl reads these two to their end to keep the connection.
    {"EndlessChunkedBody", "{SELF}/x?to=/echo&rbody=chunked", kEchoSelf, false, true, "", ""},
    {"EndlessBodyOfAHugeStatedLength", "{SELF}/x?to=/echo&rbody=huge", kEchoSelf, false, true, "", ""},
    {"ShortStatedBody", "{SELF}/x?to=/echo&rbody=300", kEchoSelf, true, false, "", ""},
    {"CredentialsInALocationOfAnotherOrigin", "{SELF}/x?to={OTHER_AUTH}/echo", kEchoOther, true, false, "Authorization",
     ""},
    // Curl sends these to their origin.
    {"CredentialsInALocationOfTheSameOrigin", "{SELF}/x?to={SELF_AUTH}/echo", kEchoSelf, false, false, "Authorization",
     ""},
    {"FirstCredentialsStayWithTheirOrigin", "{SELF_AUTH}/x?to=/echo", kEchoSelf, true, false, "",
     "\nAuthorization: Basic dXNlcjpwYXNz\n"},
    {"FirstCredentialsNotToAnotherOrigin", "{SELF_AUTH}/x?to={OTHER}/echo", kEchoOther, true, false, "Authorization",
     ""},
    {"LocationWithASpace", "{SELF}/x?to=/sp%20ace.txt%3Fsize%3D2", "200  !", true, false, "", ""},
    {"LocationThatIsNoUrl", "{SELF}/x?to=http://%5Bbad", "error following redirect for url ({SELF}/x?to=…", true, false,
     "", "): The redirect target URL could not be parsed: "},
    {"FiveRedirects", "{SELF}/five.txt?redirect=5&rbody=close&size=3", "200  !\"", true, false, "", ""},
    {"SixRedirects", "{SELF}/six.txt?redirect=6&rbody=close",
     "error following redirect for url ({SELF}/six.txt?redirect=1&rbody=close&tag=…", true, false, "",
     "): Maximum (5) redirects followed"},
};

class HostileRedirect : public ::testing::TestWithParam<Hostile> {
 protected:
  static void SetUpTestSuite() {
    testing::clear_proxy_environment();
    self_ = new TestHttpServer();
    other_ = new TestHttpServer();
  }
  static void TearDownTestSuite() {
    delete self_;
    delete other_;
  }

  std::string fill(const std::string& text) const {
    const std::string self_port = std::to_string(self_->port()), other_port = std::to_string(other_->port());
    return replaced(text, {{"{SELF}", "http://127.0.0.1:" + self_port},
                           {"{OTHER}", "http://127.0.0.1:" + other_port},
                           {"{SELF_AUTH}", "http://user:pass@127.0.0.1:" + self_port},
                           {"{OTHER_AUTH}", "http://user:pass@127.0.0.1:" + other_port},
                           {"{SELF_PORT}", self_port},
                           {"{OTHER_PORT}", other_port}});
  }

  static TestHttpServer* self_;
  static TestHttpServer* other_;
};
TestHttpServer* HostileRedirect::self_ = nullptr;
TestHttpServer* HostileRedirect::other_ = nullptr;

void expect_answer(const std::string& got, const std::string& expected) {
  constexpr std::string_view kMore = "…";
  if (expected.ends_with(kMore)) {
    EXPECT_TRUE(got.starts_with(expected.substr(0, expected.size() - kMore.size()))) << got;
  } else {
    EXPECT_EQ(got, expected);
  }
}

TEST_P(HostileRedirect, AnswersAsCurlWouldReadingNoRedirectBody) {
  ASSERT_TRUE(self_->running() && other_->running());
  const Hostile& c = GetParam();
  const std::string url = fill(c.url) + (c.url.find('?') == std::string::npos ? "?" : "&");
  const std::string expected = fill(c.routed);

  const std::string routed = answer(url + "tag=routed-" + c.name, true);
  expect_answer(routed, expected);
  if (!c.absent.empty()) {
    EXPECT_EQ(routed.find(c.absent), std::string::npos) << routed;
  }
  if (!c.present.empty()) {
    EXPECT_NE(routed.find(c.present), std::string::npos) << routed;
  }
  if (c.endless) {
    // What the kernel's buffers take before the client is gone; far from
    // the gigabyte the server would send to a client that reads on.
    const long long sent = sent_for(*self_, "routed-" + c.name);
    EXPECT_GE(sent, 0);
    EXPECT_LT(sent, 32ll << 20);
  }
  if (c.as_curl) {
    std::string by_curl = answer(url + "tag=curl-" + c.name, false);
    const auto tag = by_curl.find("tag=curl-");
    if (tag != std::string::npos) by_curl.replace(tag, 9, "tag=routed-");
    EXPECT_EQ(routed, by_curl);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileRedirect, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::atelier
