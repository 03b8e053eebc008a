// A real HTTP(S) server and logging proxies on 127.0.0.1 for the
// downloader's tests: the scripts beside this file, run by python3.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvane::atelier::testing {

class TestHttpServer {
 public:
  struct Tls {
    std::string cert_file;
    std::string key_file;
  };
  explicit TestHttpServer(std::optional<Tls> tls = std::nullopt);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the path and query.
  std::string url(std::string_view path_and_query) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

// A logging proxy on 127.0.0.1: the script logging_proxy.py beside this
// file, which carries plain-HTTP requests in absolute form, CONNECT
// tunnels and SOCKS5 connections, and logs one line for each.
class TestProxy {
 public:
  explicit TestProxy(std::string log_file);
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"
  // The lines logged since the start or the last clear_log, one per
  // request: "GET <absolute URL>", "CONNECT <host:port>", "SOCKS5 <host:port>".
  std::string log() const;
  void clear_log();

 private:
  std::string log_file_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Makes a self-signed certificate for 127.0.0.1 with openssl in `folder`;
// nullopt when openssl fails.
std::optional<TestHttpServer::Tls> make_test_certificate(const std::string& folder);

// Clears the proxy variables so that requests go straight to 127.0.0.1.
void clear_proxy_environment();

// A suite whose tests share one test server, started once without any
// proxy in the environment; each test first checks that it runs.
class ServedSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clear_proxy_environment();
    server_ = new TestHttpServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->running()); }

  static inline TestHttpServer* server_ = nullptr;
};

}  // namespace orvane::atelier::testing
