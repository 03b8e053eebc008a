// The check's request and the package download against the local server.
#include <gtest/gtest.h>

#include "http_client.hpp"
#include "install_kind.hpp"
#include "signature.hpp"
#include "starved.hpp"
#include "support.hpp"
#include "updater.hpp"

namespace orvane::update {
namespace {

using nlohmann::json;
using test::ScopedEnv;
using test::TestServer;

// The token appears in every endpoint path the tests build.
const char* kToken = "Abcdefghij0123456789_xyz";
// The path the server should log once the four placeholders are filled for the default current
// version 0.3.3.
const std::string kPath = std::string("/app/") + kToken + "/update/linux/x86_64/appimage/0.3.3";

// An endpoint template aimed at the local server. The scheme is a parameter so tests can try http
// or change its letter case.
std::string endpoint_text(int port, const std::string& scheme = "https") {
  return scheme + "://127.0.0.1:" + std::to_string(port) + "/app/" + kToken +
         "/update/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}";
}

// Builds an updater for the given current version, installs the parsed endpoints and runs one
// check. An endpoint refused by set_endpoints returns its error before any request is sent, and
// complete() must succeed before check() is called.
std::expected<std::optional<OfferedUpdate>, std::string> check_with(std::vector<std::string> endpoints,
                                                                    const std::string& version = "0.3.3") {
  Updater updater(UpdaterSettings{}, *parse_version(version), std::nullopt);
  std::vector<ParsedUrl> parsed;
  for (const auto& e : endpoints) parsed.push_back(*parse_absolute_url(e));
  if (auto r = updater.set_endpoints(parsed); !r) return std::unexpected(r.error());
  EXPECT_TRUE(updater.complete().has_value());
  return updater.check();
}

// Each test starts with an empty request log and no routes. Every proxy variable is cleared for
// the fixture's lifetime, so requests go straight to the local server unless a test sets one.
class Request : public ::testing::Test {
 protected:
  void SetUp() override {
    server.clear_log();
    server.set_routes(json::object());
  }
  // One server is shared by every test in the program, which is why SetUp resets its routes and
  // log.
  TestServer& server = TestServer::get();
  ScopedEnv no_proxy_a{"HTTPS_PROXY", std::nullopt}, no_proxy_b{"https_proxy", std::nullopt},
      no_proxy_c{"ALL_PROXY", std::nullopt}, no_proxy_d{"all_proxy", std::nullopt},
      no_proxy_e{"HTTP_PROXY", std::nullopt}, no_proxy_f{"http_proxy", std::nullopt};
};

TEST_F(Request, FillsInThePlaceholdersAndSendsAcceptJson) {
  // A 204 answer means no update, so the result holds a value that is itself empty.
  server.set_routes({{kPath, {{"status", 204}}}});
  const auto result = check_with({endpoint_text(server.https_port())});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], kPath);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], kUpdaterUserAgent);
  // The request asks for no content encoding, so the body arrives as the server sent it.
  EXPECT_FALSE(requests[0]["headers"].contains("accept-encoding"));
}

// request_url_text also fills placeholders written in percent-encoded form and repeats a
// placeholder each time it appears. It encodes the version, so 1.2.3+7 becomes 1.2.3%2B7. The
// marker suffix chooses bundle_type, and an unrecognized suffix gives unknown.
TEST(RequestUrl, PlaceholdersKindsAndVersionEncoding) {
  struct Case {
    std::string endpoint, version, marker_suffix, expected;
  };
  const std::vector<Case> cases = {
      {"https://h.example/u/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bbundle_type%7D%7D/%7B%7Bcurrent_version%7D%7D",
       "0.3.3", "APP", "https://h.example/u/linux/x86_64/appimage/0.3.3"},
      {"https://h.example/{{target}}/{{target}}?v={{current_version}}", "1.2.3+7", "DEB",
       "https://h.example/linux/linux?v=1.2.3%2B7"},
      {"https://h.example/{{bundle_type}}", "0.3.3", "RPM", "https://h.example/rpm"},
      {"https://h.example/{{bundle_type}}", "0.3.3", "MSI", "https://h.example/msi"},
      {"https://h.example/{{bundle_type}}", "0.3.3", "NSS", "https://h.example/nsis"},
      {"https://h.example/{{bundle_type}}", "0.3.3", "xyz", "https://h.example/unknown"},
  };
  for (const auto& c : cases) {
    const std::string marker = "__ORVANE_PACKAGE_FORMAT_" + c.marker_suffix;
    // The marker set here decides the kind that the next Updater reports. It is cleared after the
    // loop so later tests are not affected.
    set_packaging_marker(marker.data(), marker.size());
    Updater updater(UpdaterSettings{}, *parse_version(c.version), std::nullopt);
    ASSERT_TRUE(updater.complete().has_value());
    EXPECT_EQ(updater.request_url_text(*parse_absolute_url(c.endpoint)), c.expected) << c.endpoint;
  }
  set_packaging_marker(nullptr, 0);
}

// Each route gives the listed error, or, where the message is empty, a successful check with no
// update.
TEST_F(Request, OutcomesOfTheCheck) {
  const std::string https = "https://127.0.0.1:" + std::to_string(server.https_port());
  const std::string dead = endpoint_text(test::closed_port());
  const std::string dead_url = "https://127.0.0.1:" + std::to_string(test::closed_port());
  struct Case {
    const char* what;
    json route;
    std::string message;  // empty: no update
  };
  // A non-JSON body, one with a leading byte-order mark, or one cut short gives the decoding error
  // naming the full request URL. An older version or a pre-release of the current version is no
  // update. The same version with no url is reported as an error.
  const std::vector<Case> cases = {
      {"404", {{"status", 404}}, "Could not fetch a valid release JSON from the remote"},
      {"500", {{"status", 500}}, "Could not fetch a valid release JSON from the remote"},
      {"301 without Location", {{"status", 301}}, "Could not fetch a valid release JSON from the remote"},
      {"empty body", {{"status", 200}}, "error decoding response body for url (" + https + kPath + ")"},
      {"html",
       {{"status", 200}, {"body", "<html></html>"}},
       "error decoding response body for url (" + https + kPath + ")"},
      {"byte-order mark",
       {{"status", 200}, {"body", "\xEF\xBB\xBF{\"version\":\"0.3.4\",\"url\":\"https://u/p\",\"signature\":\"S\"}"}},
       "error decoding response body for url (" + https + kPath + ")"},
      {"cut-short body",
       {{"status", 200}, {"body", "{}"}, {"short", true}},
       "error decoding response body for url (" + https + kPath + ")"},
      {"older", {{"status", 200}, {"body", R"({"version":"0.3.2","platforms":{}})"}}, ""},
      {"same",
       {{"status", 200}, {"body", R"({"version":"0.3.3"})"}},
       "the `url` field was not set on the updater response"},
      {"pre-release of the same", {{"status", 200}, {"body", R"({"version":"0.3.3-beta.1","platforms":{}})"}}, ""},
      {"eleven redirects",
       {{"status", 302}, {"headers", {{"Location", "/chain/10"}}}},
       "error following redirect for url (" + https + "/chain/0)"},
  };
  for (const auto& c : cases) {
    // The route changes on every pass while the server keeps running, so each check sees only its
    // own case.
    server.set_routes({{kPath, c.route}});
    const auto result = check_with({endpoint_text(server.https_port())});
    if (c.message.empty()) {
      ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error();
      EXPECT_FALSE(result->has_value()) << c.what;
    } else {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), c.message) << c.what;
    }
  }
  // Unreachable service: the transport failure names the request URL.
  const int port = test::closed_port();
  // A closed port gives a transport error whose URL already has its placeholders filled in.
  const auto unreachable = check_with({endpoint_text(port)});
  EXPECT_EQ(unreachable.error(),
            "error sending request for url (https://127.0.0.1:" + std::to_string(port) + kPath + ")");
  // Two endpoints: a 204 after an unreachable one is no update; a 404 before one keeps the transport error.
  server.set_routes({{kPath, {{"status", 204}}}});
  // An unreachable first endpoint is passed over when a later one answers.
  EXPECT_TRUE(check_with({endpoint_text(port), endpoint_text(server.https_port())}).has_value());
  server.set_routes({{kPath, {{"status", 404}}}});
  // A 404 from the first endpoint does not end the check: the next endpoint is tried, and its
  // transport error is the one reported.
  EXPECT_EQ(check_with({endpoint_text(server.https_port()), endpoint_text(port)}).error(),
            "error sending request for url (https://127.0.0.1:" + std::to_string(port) + kPath + ")");
}

// The manifest offers two platform entries. The key that also names the appimage bundle is chosen
// over the plain target-arch key.
TEST_F(Request, OffersANewerReleaseForThisBuild) {
  server.set_routes({{kPath,
                      {{"status", 200},
                       {"body", json{{"version", "v0.3.4+1"},
                                     {"notes", "n"},
                                     {"pub_date", "2025-03-01T12:00:00Z"},
                                     {"platforms",
                                      {{"linux-x86_64-appimage", {{"url", "http://u1.example/a"}, {"signature", "S1"}}},
                                       {"linux-x86_64", {{"url", "http://u2.example/a"}, {"signature", "S2"}}}}}}
                                    .dump()}}}});
  const auto result = check_with({endpoint_text(server.https_port())});
  ASSERT_TRUE(result.has_value() && result->has_value()) << (result ? "no update" : result.error());
  const OfferedUpdate& offer = **result;
  // The leading v is dropped while the +1 build part is kept.
  EXPECT_EQ(offer.version, "0.3.4+1");
  EXPECT_EQ(offer.current_version, "0.3.3");
  EXPECT_EQ(offer.target, "linux");
  // linux-x86_64-appimage wins over linux-x86_64.
  EXPECT_EQ(offer.download_url, "http://u1.example/a");
  EXPECT_EQ(offer.signature, "S1");
  EXPECT_EQ(offer.notes, "n");
  // raw_manifest keeps the fields exactly as the server sent them.
  EXPECT_EQ(offer.raw_manifest["notes"], "n");
}

// The scheme check ignores letter case: HTTP is refused and HTTPS accepted. The refusal happens
// before any request reaches the server.
TEST_F(Request, RefusesAnInsecureEndpointBeforeAnyTraffic) {
  const auto result = check_with({endpoint_text(server.http_port(), "HTTP")});
  EXPECT_EQ(result.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_TRUE(server.requests().empty());
  server.set_routes({{kPath, {{"status", 204}}}});
  EXPECT_TRUE(check_with({endpoint_text(server.https_port(), "HTTPS")}).has_value());
}

// With either spelling of the proxy variable, the only logged request is a CONNECT naming the
// target host and port, sent to the server's plain http port. The check then ends with a transport
// error.
TEST_F(Request, GoesThroughTheProxyNamedByTheEnvironment) {
  for (const char* name : {"HTTPS_PROXY", "https_proxy"}) {
    server.clear_log();
    ScopedEnv proxy(name, server.http("/"));
    const auto result = check_with({endpoint_text(server.https_port())});
    EXPECT_EQ(result.error(),
              "error sending request for url (https://127.0.0.1:" + std::to_string(server.https_port()) + kPath + ")");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << name;
    EXPECT_EQ(requests[0]["method"], "CONNECT");
    EXPECT_EQ(requests[0]["path"], "127.0.0.1:" + std::to_string(server.https_port()));
  }
  // A NO_PROXY entry for the target address skips the proxy, so the 204 route is reached directly.
  ScopedEnv proxy("HTTPS_PROXY", server.http("/")), bypass("NO_PROXY", "127.0.0.1");
  server.set_routes({{kPath, {{"status", 204}}}});
  EXPECT_TRUE(check_with({endpoint_text(server.https_port())}).has_value());
}

// --- package download ---

OfferedUpdate offer_for(const std::string& url, const std::string& package, const std::string& version = "0.4.0") {
  // Signs package with a trusted comment naming version and pairs it with the matching public key.
  // download_update therefore accepts exactly these bytes, and any other body fails verification.
  OfferedUpdate offer;
  offer.version = version;
  offer.download_url = url;
  offer.signature = test::signing_key().sign(package, "timestamp:1\tversion:" + version);
  offer.settings.pubkey = test::signing_key().public_key_b64;
  return offer;
}

TEST_F(Request, DownloadsAndVerifiesThePackage) {
  // The body begins like gzip data and is served with Content-Encoding gzip. The checks below show
  // it comes back undecoded, matching the bytes the signature covers.
  const std::string package = "\x1f\x8b\x08 gzip bytes stay as they are";
  const std::string file = server.folder() + "/package.bin";
  test::write_file(file, package);
  server.set_routes({{"/pkg", {{"status", 200}, {"body_file", file}, {"headers", {{"Content-Encoding", "gzip"}}}}}});
  std::size_t received = 0;
  std::optional<std::uint64_t> total;
  bool done = false;
  const auto bytes = download_update(
      offer_for(server.http("/pkg"), package),
      [&](std::size_t n, std::optional<std::uint64_t> t) {
        received += n;
        total = t;
      },
      [&] { done = true; });
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
  EXPECT_EQ(received, package.size());
  EXPECT_EQ(total, package.size());
  EXPECT_TRUE(done);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/octet-stream");
  EXPECT_FALSE(requests[0]["headers"].contains("accept-encoding"));

  // Ten redirects are followed.
  const auto chained = download_update(offer_for(server.http("/chain/10"), "end"), {}, {});
  EXPECT_TRUE(chained.has_value()) << chained.error();
}

// Each failure maps to its own error. Failing statuses, 304 included, report the reason phrase or
// "<unknown status code>". A short body is a decoding error, and empty or wrong bytes fail the
// signature check. Eleven redirects, a file URL and a closed port give the transport-level
// messages.
TEST_F(Request, DownloadFailures) {
  const std::string package = "package";
  server.set_routes({
      {"/404", {{"status", 404}}},
      {"/304", {{"status", 304}}},
      {"/599", {{"status", 599}}},
      {"/418", {{"status", 418}}},
      {"/short", {{"status", 200}, {"body", package}, {"short", true}}},
      {"/empty", {{"status", 204}}},
      {"/other", {{"status", 200}, {"body", "other bytes"}}},
  });
  const int dead = test::closed_port();
  const std::pair<std::string, std::string> cases[] = {
      {server.http("/404"), "`Download request failed with status: 404 Not Found`"},
      {server.http("/304"), "`Download request failed with status: 304 Not Modified`"},
      {server.http("/599"), "`Download request failed with status: 599 <unknown status code>`"},
      {server.http("/418"), "`Download request failed with status: 418 I'm a teapot`"},
      {server.http("/short"), "error decoding response body"},
      {server.http("/empty"), "The signature verification failed"},
      {server.http("/other"), "The signature verification failed"},
      {server.http("/chain/11"), "error following redirect for url (" + server.http("/chain/0") + ")"},
      {"file:///etc/hostname", "builder error for url (file:///etc/hostname)"},
      {"http://127.0.0.1:" + std::to_string(dead) + "/p",
       "error sending request for url (http://127.0.0.1:" + std::to_string(dead) + "/p)"},
  };
  for (const auto& [url, message] : cases) {
    const auto bytes = download_update(offer_for(url, package), {}, {});
    ASSERT_FALSE(bytes.has_value()) << url;
    EXPECT_EQ(bytes.error(), message) << url;
  }
}

// Only digits with an optional leading plus are accepted. Trailing space, letters, or a value
// above the 64-bit maximum give nullopt.
TEST(ContentLength, OnlyPlainNumbers) {
  EXPECT_EQ(parse_content_length("12"), 12u);
  EXPECT_EQ(parse_content_length("+12"), 12u);
  EXPECT_EQ(parse_content_length("12 "), std::nullopt);
  EXPECT_EQ(parse_content_length("x"), std::nullopt);
  EXPECT_EQ(parse_content_length("99999999999999999999"), std::nullopt);
}

// The program keeps 256 descriptors for its own work whatever a page
// holds: a check made with no more than those still succeeds.
TEST_F(Request, ACheckNeedsNoMoreThanTheDescriptorsThePageLeaves) {
  server.set_routes(
      {{kPath, {{"status", 200}, {"body", R"({"version":"0.3.4","url":"https://u/p","signature":"S"})"}}}});
  const auto result = [&] {
    // The starved scope ends inside the lambda, so only the check itself runs under it, not the
    // assertions.
    ov_test::Starved starved(256);
    return check_with({endpoint_text(server.https_port())});
  }();
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->version, "0.3.4");
}

}  // namespace
}  // namespace orvane::update
