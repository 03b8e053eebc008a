// A real HTTP(S) server on 127.0.0.1 for the downloader's tests: the
// script http_test_server.py beside this file, run by python3.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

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

// Makes a self-signed certificate for 127.0.0.1 with openssl in `folder`;
// nullopt when openssl fails.
std::optional<TestHttpServer::Tls> make_test_certificate(const std::string& folder);

// Clears the proxy variables so that requests go straight to 127.0.0.1.
void clear_proxy_environment();

}  // namespace orvane::atelier::testing
