// Downloads go the way the page's requests go: through the proxy that
// GLib's default resolver names for each URL. Two logging proxies and a
// server on 127.0.0.1; each environment runs in a download process of its
// own (ov_download_probe), since GLib chooses its resolver once per process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http.hpp"
#include "http_test_server.hpp"
#include "json.hpp"
#include "support.hpp"

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;
using base::json;
using testing::TestHttpServer;
using testing::TestProxy;

std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  }
  return text;
}

// Runs the probe with these arguments and exactly this environment; its
// lines of output, each parsed, or nullopt when it does not end well
// within a minute and a half.
std::optional<std::vector<json>> run_probe(const std::map<std::string, std::string>& env,
                                           std::vector<std::string> args) {
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), OV_DOWNLOAD_PROBE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::nullopt;
  }
  std::string text;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::vector<json> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    auto line = base::parse_json(std::string_view(text).substr(at, end - at));
    if (!line) return std::nullopt;
    lines.push_back(std::move(*line));
  }
  return lines;
}

// GNOME's proxy settings as the keyfile backend of GSettings reads them.
const std::string kGnomeManual = R"([system/proxy]
mode='manual'
ignore-hosts=@as []

[system/proxy/http]
host='127.0.0.1'
port={A_PORT}

[system/proxy/https]
host='127.0.0.1'
port={B_PORT}
)";

// The settings of a GNOME session, read from the keyfile.
const std::map<std::string, std::string> kGnome = {
    {"XDG_CURRENT_DESKTOP", "GNOME"}, {"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", "{CONFIG}"}};

std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                        const std::map<std::string, std::string>& more) {
  for (const auto& [name, value] : more) env[name] = value;
  return env;
}

// One environment. Every text may name {A} and {B} (the proxies' URLs),
// {A_PORT}, {B_PORT}, {ORIGIN} and {TLS_ORIGIN} (the servers' URLs),
// {ORIGIN_PORT}, {TLS_PORT} and {CONFIG} (the XDG_CONFIG_HOME folder).
struct Route {
  std::string name;
  std::map<std::string, std::string> env;
  std::string keyfile;  // GSettings' keyfile, when not empty
  std::string url;
  std::string answer;  // the first proxy the resolver answers for the URL
  std::string a_log;   // what each proxy carried
  std::string b_log;
  std::string error;  // the download's error; empty when it succeeds
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

const Route kRoutes[] = {
    {"GnomeSettingsOverTheEnvironmentAndItsNoProxy",
     with(kGnome, {{"http_proxy", "{B}"}, {"NO_PROXY", "127.0.0.1"}, {"no_proxy", "127.0.0.1"}}), kGnomeManual,
     "{ORIGIN}/gnome.txt?size=3", "{A}", "GET {ORIGIN}/gnome.txt?size=3\n", "", ""},
    {"GnomeSecureProxyForHttps", with(kGnome, {{"http_proxy", "{A}"}, {"SSL_CERT_FILE", "{CERT}"}}), kGnomeManual,
     "{TLS_ORIGIN}/secure.txt?size=3", "{B}", "", "CONNECT 127.0.0.1:{TLS_PORT}\n", ""},
    {"GnomeModeNoneIsDirectWhateverTheEnvironment", with(kGnome, {{"http_proxy", "{A}"}, {"HTTP_PROXY", "{B}"}}),
     "[system/proxy]\nmode='none'\n", "{ORIGIN}/none.txt?size=3", "direct://", "", "", ""},
    {"GnomeSettingsOutsideGnomeAreNotRead",
     {{"XDG_CURRENT_DESKTOP", "KDE"},
      {"GSETTINGS_BACKEND", "keyfile"},
      {"XDG_CONFIG_HOME", "{CONFIG}"},
      {"http_proxy", "{B}"}},
     kGnomeManual,
     "{ORIGIN}/kde.txt?size=3",
     "{B}",
     "",
     "GET {ORIGIN}/kde.txt?size=3\n",
     ""},
    {"LowerCaseHttpProxyBeforeUpperCase",
     {{"HTTP_PROXY", "{A}"}, {"http_proxy", "{B}"}},
     "",
     "{ORIGIN}/lower.txt?size=3",
     "{B}",
     "",
     "GET {ORIGIN}/lower.txt?size=3\n",
     ""},
    {"UpperCaseHttpProxyAlone",
     {{"HTTP_PROXY", "{A}"}},
     "",
     "{ORIGIN}/upper.txt?size=3",
     "{A}",
     "GET {ORIGIN}/upper.txt?size=3\n",
     "",
     ""},
    {"AllProxyIsNotRead",
     {{"ALL_PROXY", "{A}"}, {"all_proxy", "{B}"}},
     "",
     "{ORIGIN}/all.txt?size=3",
     "direct://",
     "",
     "",
     ""},
    {"HttpProxyCarriesHttpsToo",
     {{"http_proxy", "{A}"}, {"SSL_CERT_FILE", "{CERT}"}},
     "",
     "{TLS_ORIGIN}/tunnel.txt?size=3",
     "{A}",
     "CONNECT 127.0.0.1:{TLS_PORT}\n",
     "",
     ""},
    {"HttpsProxyBeforeHttpProxyForHttps",
     {{"http_proxy", "{A}"}, {"https_proxy", "{B}"}, {"SSL_CERT_FILE", "{CERT}"}},
     "",
     "{TLS_ORIGIN}/own.txt?size=3",
     "{B}",
     "",
     "CONNECT 127.0.0.1:{TLS_PORT}\n",
     ""},
    {"NoProxyNamingTheHostIsDirect",
     {{"http_proxy", "{A}"}, {"no_proxy", "127.0.0.1"}},
     "",
     "{ORIGIN}/bypass.txt?size=3",
     "direct://",
     "",
     "",
     ""},
    // Only a proxy that looks up the name itself reaches "origin.invalid".
    {"SocksProxyLooksUpTheServersName",
     {{"http_proxy", "socks://127.0.0.1:{A_PORT}"}},
     "",
     "http://origin.invalid:{ORIGIN_PORT}/socks.txt?size=3",
     "socks5://127.0.0.1:{A_PORT}",
     "SOCKS5 origin.invalid:{ORIGIN_PORT}\n",
     "",
     ""},
    // GLib connects through no proxy of a scheme in capitals, and says so.
    {"ProxySchemeGlibCannotUseFailsUnsent",
     {{"http_proxy", "HTTP://127.0.0.1:{A_PORT}"}},
     "",
     "{ORIGIN}/capitals.txt?size=3",
     "HTTP://127.0.0.1:{A_PORT}",
     "",
     "",
     "error sending request for url ({ORIGIN}/capitals.txt?size=3): Proxy protocol “HTTP” is not supported."},
    // The redirect's host is one GNOME's settings leave out: that request
    // is asked about on its own and goes direct.
    {"EachRedirectIsAskedAboutOnItsOwn", kGnome,
     replaced(kGnomeManual, {{"ignore-hosts=@as []", "ignore-hosts=['localhost']"}}),
     "{ORIGIN}/hop?to=http://localhost:{ORIGIN_PORT}/landed.txt%3Fsize%3D3", "{A}",
     "GET {ORIGIN}/hop?to=http://localhost:{ORIGIN_PORT}/landed.txt%3Fsize%3D3\n", "", ""},
};

// A server (and one with TLS), two logging proxies, and a home folder
// for the probe with a folder to download into.
class ProxyFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ov_test::TempDir();
    tls_ = testing::make_test_certificate(folder_->str()).value_or(TestHttpServer::Tls{});
    origin_ = new TestHttpServer();
    tls_origin_ = new TestHttpServer(tls_);
    a_ = new TestProxy(folder_->str() + "/a.log");
    b_ = new TestProxy(folder_->str() + "/b.log");
  }
  static void TearDownTestSuite() {
    delete a_;
    delete b_;
    delete origin_;
    delete tls_origin_;
    delete folder_;
  }

  void SetUp() override {
    ASSERT_TRUE(origin_->running() && tls_origin_->running() && a_->running() && b_->running());
    a_->clear_log();
    b_->clear_log();
    fs::create_directory(home_ / "files");
    env_ = {{"PATH", "/usr/bin:/bin"}, {"HOME", home_.str()}};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {  // a sanitized build's settings
      if (const char* value = std::getenv(name)) env_[name] = value;
    }
  }

  std::string fill(const std::string& text) const {
    return replaced(text, {{"{A_PORT}", std::to_string(a_->port())},
                           {"{B_PORT}", std::to_string(b_->port())},
                           {"{ORIGIN_PORT}", std::to_string(origin_->port())},
                           {"{TLS_PORT}", std::to_string(tls_origin_->port())},
                           {"{A}", a_->url()},
                           {"{B}", b_->url()},
                           {"{ORIGIN}", origin_->url("")},
                           {"{TLS_ORIGIN}", tls_origin_->url("")},
                           {"{CONFIG}", config()},
                           {"{CERT}", tls_.cert_file}});
  }
  std::string config() const { return home_.str() + "/config"; }
  std::string keyfile() const { return config() + "/glib-2.0/settings/keyfile"; }
  std::string download_request(const std::string& url) const {
    return base::json_text({{"dir", (home_ / "files").string()}, {"url", fill(url)}});
  }

  static ov_test::TempDir* folder_;
  static TestHttpServer::Tls tls_;
  static TestHttpServer* origin_;
  static TestHttpServer* tls_origin_;
  static TestProxy* a_;
  static TestProxy* b_;
  ov_test::TempDir home_;
  std::map<std::string, std::string> env_;
};
ov_test::TempDir* ProxyFixture::folder_ = nullptr;
TestHttpServer::Tls ProxyFixture::tls_;
TestHttpServer* ProxyFixture::origin_ = nullptr;
TestHttpServer* ProxyFixture::tls_origin_ = nullptr;
TestProxy* ProxyFixture::a_ = nullptr;
TestProxy* ProxyFixture::b_ = nullptr;

class DownloadRoute : public ProxyFixture, public ::testing::WithParamInterface<Route> {};

TEST_P(DownloadRoute, GoesThroughTheProxyTheResolverNames) {
  const Route& route = GetParam();
  if (!route.keyfile.empty()) ov_test::write_file(keyfile(), fill(route.keyfile));
  for (const auto& [name, value] : route.env) env_[name] = fill(value);

  const auto lines = run_probe(env_, {download_request(route.url)});
  ASSERT_TRUE(lines && lines->size() == 1) << "the probe did not end well";
  const json& answer = lines->front()["resolver"];
  ASSERT_TRUE(answer.is_array() && !answer.empty()) << lines->front();
  EXPECT_EQ(answer[0], fill(route.answer));
  EXPECT_EQ(a_->log(), fill(route.a_log));
  EXPECT_EQ(b_->log(), fill(route.b_log));
  const json& reply = lines->front()["reply"];
  if (route.error.empty()) {
    EXPECT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["size"], 3) << reply;
  } else {
    EXPECT_EQ(reply, (json{{"ok", false}, {"error", fill(route.error)}}));
    EXPECT_TRUE(fs::is_empty(home_ / "files"));
  }
}

INSTANTIATE_TEST_SUITE_P(Environments, DownloadRoute, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return info.param.name; });

// GNOME's settings changed while the program runs reach its next
// download, as they reach the page.
TEST_F(ProxyFixture, AChangeOfGnomeSettingsReachesTheNextDownload) {
  ov_test::write_file(keyfile(), fill(kGnomeManual));
  for (const auto& [name, value] : kGnome) env_[name] = fill(value);
  const std::string to_b = fill(replaced(kGnomeManual, {{"port={A_PORT}", "port={B_PORT}"}}));
  const auto lines = run_probe(env_, {download_request("{ORIGIN}/before.txt?size=3"), keyfile(), to_b,
                                      download_request("{ORIGIN}/after.txt?size=3")});
  ASSERT_TRUE(lines && lines->size() == 2) << "the probe did not end well";
  EXPECT_EQ((*lines)[0]["reply"]["ok"], true) << (*lines)[0];
  EXPECT_EQ((*lines)[1]["reply"]["ok"], true) << (*lines)[1];
  EXPECT_EQ((*lines)[1]["resolver"], json::array({b_->url()}));
  EXPECT_EQ(a_->log(), fill("GET {ORIGIN}/before.txt?size=3\n"));
  EXPECT_EQ(b_->log(), fill("GET {ORIGIN}/after.txt?size=3\n"));
}

// The shared client along a route of the caller's own.
class RoutedGet : public ProxyFixture {
 protected:
  static std::expected<base::HttpHead, base::HttpFailure> get(const std::string& url, base::ProxyRoute route) {
    base::HttpRequest request;
    request.url = url;
    request.route = std::move(route);
    return base::http_get(request, base::HttpSink{});
  }
};

TEST_F(RoutedGet, AsksForTheRequestAndEachRedirect) {
  std::vector<std::string> asked;
  const auto got = get(origin_->url("/r?redirect=2&size=1"), [&](const std::string& url) {
    asked.push_back(url);
    return std::vector<std::string>{asked.size() == 2 ? a_->url() : ""};
  });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(asked, (std::vector<std::string>{origin_->url("/r?redirect=2&size=1"), origin_->url("/r?redirect=1&size=1"),
                                             origin_->url("/r?redirect=0&size=1")}));
  EXPECT_EQ(a_->log(), "GET " + origin_->url("/r?redirect=1&size=1") + "\n");
}

TEST_F(RoutedGet, TriesTheNextWayOnlyWhileNoConnectionIsMade) {
  const auto dead = get(origin_->url("/missing?status=404"), [&](const std::string&) {
    return std::vector<std::string>{"http://127.0.0.1:1", "socks5h://127.0.0.1:1", a_->url(), b_->url()};
  });
  ASSERT_TRUE(dead);
  EXPECT_EQ(dead->status, 404);  // the answer that came through A is the answer
  EXPECT_EQ(a_->log(), "GET " + origin_->url("/missing?status=404") + "\n");
  EXPECT_EQ(b_->log(), "");

  const auto none = get(origin_->url("/x"), [](const std::string&) {
    return std::vector<std::string>{"http://127.0.0.1:1", "socks5h://127.0.0.1:1"};
  });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, base::HttpFailure::Kind::send);
  EXPECT_EQ(none.error().url, origin_->url("/x"));
}

TEST_F(RoutedGet, ALookupThatFailsFailsTheRequestUnsent) {
  const auto got =
      get(a_->url() + "/x", [](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
        return std::unexpected("no answer");
      });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, base::HttpFailure::Kind::send);
  EXPECT_EQ(got.error().url, a_->url() + "/x");
  EXPECT_EQ(got.error().detail, "no answer");
  EXPECT_EQ(a_->log(), "");  // the proxy as a server: nothing reached it
}

// The route is the whole story: the client reads no proxy variable, not
// even the NO_PROXY that curl itself would otherwise read.
TEST_F(RoutedGet, TheEnvironmentHasNoSay) {
  ov_test::ScopedEnv http("http_proxy", a_->url()), upper("HTTP_PROXY", a_->url()), all("ALL_PROXY", a_->url()),
      no("NO_PROXY", "127.0.0.1"), no_lower("no_proxy", "127.0.0.1");
  const auto direct = get(origin_->url("/d?size=1"), [](const std::string&) { return std::vector<std::string>{""}; });
  ASSERT_TRUE(direct);
  EXPECT_EQ(a_->log(), "");
  const auto proxied =
      get(origin_->url("/p?size=1"), [&](const std::string&) { return std::vector<std::string>{b_->url()}; });
  ASSERT_TRUE(proxied);
  EXPECT_EQ(b_->log(), "GET " + origin_->url("/p?size=1") + "\n");
  EXPECT_EQ(a_->log(), "");
}

}  // namespace
}  // namespace orvane::atelier
