// The download job against a real HTTP(S) server on 127.0.0.1.
#include "download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "eventually.hpp"
#include "http_test_server.hpp"
#include "jobs.hpp"
#include "json.hpp"
#include "product.hpp"
#include "support.hpp"

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;
using testing::TestHttpServer;

std::string pattern_body(std::size_t size) {
  std::string pattern;
  for (int c = 32; c < 127; ++c) pattern.push_back(static_cast<char>(c));
  pattern.push_back('\n');
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) out.push_back(pattern[i % pattern.size()]);
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using ov_test::entries;

class DownloadTest : public testing::ServedSuite {
 protected:
  void SetUp() override {
    ServedSuite::SetUp();
    if (HasFatalFailure()) return;
    root_ = fs::canonical(temp_.path());
    opened_ = root_ / "opened";
    outside_ = root_ / "outside";
    fs::create_directories(opened_);
    fs::create_directories(outside_);
  }

  ov_test::TestScope allowed() const { return ov_test::scope_opening({opened_}); }

  base::json run(const base::json& request, const DownloadOptions& options = {}) {
    return *base::parse_json(download_with(base::json_text(request), allowed(), options));
  }
  base::json fetch(std::string_view path_and_query, std::optional<std::string> name = std::nullopt) {
    base::json request{{"dir", opened_.string()}, {"url", server_->url(path_and_query)}};
    if (name) request["name"] = *name;
    return run(request);
  }

  ov_test::TempDir temp_;
  fs::path root_, opened_, outside_;
};

struct Stored {
  std::string path_and_query;
  std::optional<std::string> name;
  std::string stored_as;
  std::size_t size;
  std::string type;
};

TEST_F(DownloadTest, StoresTheBodyUnderItsDerivedName) {
  const Stored cases[] = {
      {"/files/report.pdf?size=1000&type=application/pdf", {}, "report.pdf", 1000, "application/pdf"},
      {"/files/Rapport%20Annuel%20%C3%89t%C3%A9.PDF?size=10", {}, "rapport-annuel-ete.pdf", 10, ""},
      {"/download?size=5&type=image/jpeg", {}, "download.jpg", 5, "image/jpeg"},
      {"/?size=3&type=application/pdf", {}, "fichier.pdf", 3, "application/pdf"},
      {"/x?size=4&type=Text/HTML%3B%20charset%3DUTF-8", "page", "page.html", 4, "text/html"},
      {"/x?size=4&type=%20text/plain%20", "../../notes", "notes.txt", 4, "text/plain"},
      {"/x?size=4&type=text/plain%80", "raw", "raw", 4, ""},
      {"/nolength.bin?size=70000&length=none", {}, "nolength.bin", 70000, ""},
      {"/created.txt?status=201&size=7", {}, "created.txt", 7, ""},
      {"/empty.txt?status=204", {}, "empty.txt", 0, ""},
      {"/moved.txt?redirect=1&size=9", {}, "moved.txt", 9, ""},
      {"/five.txt?redirect=5&size=9", {}, "five.txt", 9, ""},
      {"/moved-on.txt?redirect=2&rbody=close&size=9", {}, "moved-on.txt", 9, ""},  // endless redirect bodies
      {"/slow.txt?size=40000&slow_ms=60", {}, "slow.txt", 40000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path_and_query);
    const auto reply = fetch(c.path_and_query, c.name);
    EXPECT_EQ(reply, (base::json{{"name", c.stored_as}, {"ok", true}, {"size", c.size}, {"type", c.type}}));
    EXPECT_EQ(entries(opened_), std::vector<std::string>{c.stored_as});
    EXPECT_EQ(read_file(opened_ / c.stored_as), pattern_body(c.size));
    fs::remove(opened_ / c.stored_as);
  }
}

TEST_F(DownloadTest, AcceptsExactlyTheLargestBodyAnnouncedOrNot) {
  for (std::string_view length : {"", "&length=none"}) {
    SCOPED_TRACE(length);
    const auto reply = fetch("/big.bin?size=104857600" + std::string(length));
    EXPECT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["size"], 104857600u);
    EXPECT_EQ(fs::file_size(opened_ / "big.bin"), 104857600u);
    fs::remove(opened_ / "big.bin");
  }
}

struct Refused {
  std::string path_and_query;
  std::string error;  // exact, or the start when `prefix`
  bool prefix = false;
};

TEST_F(DownloadTest, FailuresAnswerTheirMessageAndLeaveNothing) {
  const Refused cases[] = {
      {"/missing?status=404", "http 404"},
      {"/broken?status=500&size=100", "http 500"},
      {"/multiple?status=300", "http 300"},
      {"/announced?length=104857601", "too large"},
      {"/unannounced?size=104857601&length=none", "too large"},
      {"/chunky?size=104857601", "too large"},  // announced and sent whole
      // The redirect's body counts: 1000 bytes and then the largest body.
      {"/spent?redirect=1&rbody=1000&size=104857600", "too large"},
      {"/spent?redirect=1&rbody=1000&size=104857600&length=none", "too large"},
      {"/endless?redirect=6&rbody=close", "error following redirect for url (", true},
      {"/loop?redirect=6&size=1", "error following redirect for url (", true},
      {"/away?to=ftp://127.0.0.1/x", "error following redirect for url (", true},
      {"/dropped?size=100000&drop=5000", "request or response body error for url (", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path_and_query);
    const auto reply = fetch(c.path_and_query);
    EXPECT_EQ(reply["ok"], false);
    const std::string error = reply["error"];
    if (c.prefix) {
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_TRUE(entries(opened_).empty());
  }
}

TEST_F(DownloadTest, AStalledBodyTimesOutAndIsRemoved) {
  DownloadOptions quick;
  quick.timeout_seconds = 2;
  const auto reply =
      run({{"dir", opened_.string()}, {"url", server_->url("/stall.bin?size=100000&stall=20000")}}, quick);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"].get<std::string>().rfind("request or response body error for url (http://127.0.0.1:", 0), 0u)
      << reply;
  EXPECT_TRUE(entries(opened_).empty());
}

TEST_F(DownloadTest, AServerThatNeverAnswersTimesOut) {
  DownloadOptions quick;
  quick.timeout_seconds = 2;
  const auto reply = run({{"dir", opened_.string()}, {"url", server_->url("/mute.bin?size=10&hang=20000")}}, quick);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"].get<std::string>().rfind("error sending request for url (http://127.0.0.1:", 0), 0u)
      << reply;
  EXPECT_TRUE(entries(opened_).empty());
}

TEST_F(DownloadTest, SendsOnlyItsOwnHeaders) {
  const auto reply = fetch("/echo", "headers.txt");
  ASSERT_EQ(reply["ok"], true) << reply;
  const std::string text = read_file(opened_ / "headers.txt");
  EXPECT_NE(text.find("User-Agent: Orvane/" + std::string(base::kVersion) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Accept: */*\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Accept-Encoding"), std::string::npos) << text;

  // Credentials that a Location names are not sent, even to its own origin.
  const std::string origin = server_->url("");
  const auto moved = fetch("/x?to=" + origin.substr(0, 7) + "user:pass@" + origin.substr(7) + "/echo", "moved.txt");
  ASSERT_EQ(moved["ok"], true) << moved;
  EXPECT_EQ(read_file(opened_ / "moved.txt").find("Authorization"), std::string::npos);
}

TEST_F(DownloadTest, RequestsThatNeverReachTheNetwork) {
  const fs::path file = opened_ / "a-file";
  std::ofstream(file) << "x";
  std::ofstream(outside_ / "a-file") << "x";
  fs::create_directory_symlink(outside_, opened_ / "escape");
  const std::string url = server_->url("/x?size=1");
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "no such folder"},
      {"[]", "no such folder"},
      {base::json_text({{"url", url}}), "no such folder"},
      {base::json_text({{"dir", 3}, {"url", url}}), "no such folder"},
      {base::json_text({{"dir", ""}, {"url", url}}), "no such folder"},
      {base::json_text({{"dir", opened_.string() + std::string(1, '\0') + "/x"}, {"url", url}}), "no such folder"},
      {base::json_text({{"dir", (opened_ / "nope").string()}, {"url", url}}), "no such folder"},
      {base::json_text({{"dir", file.string()}, {"url", url}}), "no such folder"},
      // Outside, the answer does not tell whether anything is there.
      {base::json_text({{"dir", (outside_ / "nope").string()}, {"url", url}}), "outside the folders you opened"},
      {base::json_text({{"dir", (outside_ / "a-file").string()}, {"url", url}}), "outside the folders you opened"},
      {base::json_text({{"dir", outside_.string()}, {"url", url}}), "outside the folders you opened"},
      {base::json_text({{"dir", (opened_ / "escape").string()}, {"url", url}}), "outside the folders you opened"},
      {base::json_text({{"dir", opened_.string()}}), "bad address"},
      {base::json_text({{"dir", opened_.string()}, {"url", 5}}), "bad address"},
      {base::json_text({{"dir", opened_.string()}, {"url", "/x"}}), "bad address"},
      {base::json_text({{"dir", opened_.string()}, {"url", "http://"}}), "bad address"},
      {base::json_text({{"dir", opened_.string()}, {"url", "ftp://127.0.0.1/x"}}), "only http and https"},
      {base::json_text({{"dir", opened_.string()}, {"url", "file:///etc/passwd"}}), "only http and https"},
      {base::json_text({{"dir", opened_.string()}, {"url", "data:text/plain,hi"}}), "only http and https"},
  };
  for (const auto& [request, error] : cases) {
    SCOPED_TRACE(request);
    EXPECT_EQ(download_with(request, allowed(), {}), job_error(error));
  }
  EXPECT_EQ(entries(opened_), (std::vector<std::string>{"a-file", "escape"}));
  EXPECT_EQ(entries(outside_), std::vector<std::string>{"a-file"});
}

TEST_F(DownloadTest, SchemeInCapitalsAndRelativeFolder) {
  std::string url = server_->url("/caps.txt?size=2");
  url.replace(0, 4, "HTTP");
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  const auto reply = run({{"dir", "opened"}, {"url", url}});
  fs::current_path(cwd);
  EXPECT_EQ(reply["name"], "caps.txt") << reply;
  EXPECT_TRUE(fs::exists(opened_ / "caps.txt"));
}

TEST_F(DownloadTest, StoresIntoAFolderItMayWriteButNotList) {
  const fs::path drop = opened_ / "drop";
  fs::create_directory(drop);
  fs::permissions(drop, fs::perms::owner_write | fs::perms::owner_exec);
  const auto reply = run({{"dir", drop.string()}, {"url", server_->url("/box.txt?size=3")}});
  fs::permissions(drop, fs::perms::owner_all);
  EXPECT_EQ(reply, (base::json{{"name", "box.txt"}, {"ok", true}, {"size", 3}, {"type", ""}}));
  EXPECT_EQ(read_file(drop / "box.txt"), pattern_body(3));
}

TEST_F(DownloadTest, UnreachableServerAnswersTheClientText) {
  const auto reply = run({{"dir", opened_.string()}, {"url", "http://127.0.0.1:1/x"}});
  EXPECT_EQ(reply["error"].get<std::string>().rfind("error sending request for url (http://127.0.0.1:1/x)", 0), 0u)
      << reply;
  EXPECT_TRUE(entries(opened_).empty());
}

TEST_F(DownloadTest, TakenNamesAreNumberedAndNeverReplaced) {
  std::ofstream(opened_ / "report.pdf") << "old";
  fs::create_symlink(outside_ / "target.pdf", opened_ / "link.pdf");  // dangling
  EXPECT_EQ(fetch("/report.pdf?size=5")["name"], "report-2.pdf");
  EXPECT_EQ(fetch("/report.pdf?size=6")["name"], "report-3.pdf");
  EXPECT_EQ(fetch("/link.pdf?size=7")["name"], "link-2.pdf");
  EXPECT_EQ(read_file(opened_ / "report.pdf"), "old");
  EXPECT_EQ(fs::file_size(opened_ / "report-3.pdf"), 6u);
  EXPECT_TRUE(fs::is_symlink(opened_ / "link.pdf"));
  EXPECT_FALSE(fs::exists(outside_ / "target.pdf"));
}

// The folder is held from the check on: a link swapped while the body
// arrives must not carry the file out of the opened folders.
TEST_F(DownloadTest, LinkSwappedDuringTheTransferDoesNotMoveTheFile) {
  const fs::path inner = opened_ / "inner";
  fs::create_directory(inner);
  fs::create_directory_symlink(inner, opened_ / "via");
  base::json reply;
  std::thread swapped([&] {
    reply = run({{"dir", (opened_ / "via").string()}, {"url", server_->url("/late.txt?size=64000&slow_ms=150")}});
  });
  // Wait until the body is arriving in its file.
  const bool saw_part = ov_test::eventually([&] { return ov_test::part_file_size(getpid(), inner).has_value(); },
                                            std::chrono::seconds(10));
  fs::remove(opened_ / "via");
  fs::create_directory_symlink(outside_, opened_ / "via");
  swapped.join();
  EXPECT_TRUE(saw_part);
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_TRUE(fs::exists(inner / "late.txt"));
  EXPECT_TRUE(entries(outside_).empty());
}

TEST(DownloadHttps, TrustsTheCertificateNamedBySslCertFile) {
  testing::clear_proxy_environment();
  std::string templ = (fs::temp_directory_path() / "ov-download-tls-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const fs::path root = templ;
  const auto tls = testing::make_test_certificate(root.string());
  ASSERT_TRUE(tls);
  TestHttpServer server(*tls);
  ASSERT_TRUE(server.running());
  const std::string dir = root.string();
  const auto all = ov_test::whole_file_system();
  const std::string request = base::json_text({{"dir", dir}, {"url", server.url("/secure.txt?size=12")}});

  const char* saved = std::getenv("SSL_CERT_FILE");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  unsetenv("SSL_CERT_FILE");
  const auto untrusted = *base::parse_json(download_job(request, all));
  setenv("SSL_CERT_FILE", tls->cert_file.c_str(), 1);
  const auto trusted = *base::parse_json(download_job(request, all));
  if (previous) {
    setenv("SSL_CERT_FILE", previous->c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }

  EXPECT_EQ(untrusted["error"].get<std::string>().rfind("error sending request for url (https://127.0.0.1:", 0), 0u)
      << untrusted;
  EXPECT_EQ(trusted, (base::json{{"name", "secure.txt"}, {"ok", true}, {"size", 12}, {"type", ""}}));
  EXPECT_EQ(read_file(root / "secure.txt"), pattern_body(12));
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvane::atelier
