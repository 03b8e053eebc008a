// Shared fixtures of the updater tests: temporary folders, environment
// overrides, a minisign key, tar.gz archives and the local test server.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvane::update::test {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& text);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string base64(const std::string& data);
std::string unbase64(const std::string& text);

using ov_test::ScopedEnv;
using ov_test::TempDir;

// Runs a program found on the current PATH; its exit status.
int run_tool(const std::vector<std::string>& argv);

// A minisign key pair made with the minisign tool.
struct SigningKey {
  std::string public_key_b64;  // base64 of the public-key file
  std::string secret_path;
  // base64 of the signature file for `data`; legacy gives the direct kind.
  std::string sign(const std::string& data, const std::string& trusted_comment, bool legacy = false) const;
};
const SigningKey& signing_key();
const SigningKey& other_signing_key();

struct TarItem {
  std::string name;
  std::string data;
  unsigned mode = 0755;
  long long mtime = 1'600'000'000;
  char type = '0';
  bool long_name = false;   // store the name in a GNU long-name record
  bool pax_path = false;    // store the name in a PAX path record
  std::string prefix = "";  // written into the header's prefix field
  bool gnu = false;         // old GNU magic "ustar  " instead of POSIX "ustar"
};
std::string tar_gz(const std::vector<TarItem>& items);

// The local HTTPS + HTTP server, started once per test program; its
// certificate becomes SSL_CERT_FILE.
class TestServer {
 public:
  static TestServer& get();
  int https_port() const { return https_port_; }
  int http_port() const { return http_port_; }
  std::string https(const std::string& path) const;
  std::string http(const std::string& path) const;
  // Replaces every route; each value is a route object of the server script.
  void set_routes(const nlohmann::json& routes);
  void clear_log();
  std::vector<nlohmann::json> requests() const;
  std::string folder() const { return dir_.str(); }

 private:
  TestServer();
  TempDir dir_{"/tmp"};
  int https_port_ = 0;
  int http_port_ = 0;
  int pid_ = -1;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

}  // namespace orvane::update::test
