// The program's own pages, embedded at build time, and the server that
// answers the app scheme's requests with them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::config {

enum class HashKind { script, style };
struct CspHash {
  HashKind kind;
  std::string value;  // "'sha256-…'" with the quotes
  bool operator==(const CspHash&) const = default;
};

class StartPageAssets {
 public:
  struct File {
    std::string key;                   // "/index.html"
    std::vector<std::uint8_t> brotli;  // the stored, compressed bytes
  };

  // The files of pages/ embedded at build time: the start page (index.html
  // with start.js, start.css and symbol.svg), the page shown when the site
  // cannot be reached (unreachable.html with unreachable.js) and the one
  // shown when the page's renderer stopped too often (stopped.html with
  // stopped.js), the last two drawn with the start page's style sheet and
  // symbol, and own_page.js, which every page loads before its own script.
  // The hash of own_page.js goes to every page; each page's entry holds
  // the hash of its own script.
  static StartPageAssets embedded();

  StartPageAssets() = default;
  StartPageAssets(std::vector<File> files, std::vector<CspHash> every_page,
                  std::map<std::string, std::vector<CspHash>, std::less<>> per_page);

  // The window shell's start-up hook for the table; does nothing.
  void asset_setup() const {}
  // The file's bytes, decompressed anew; nullopt when the key is unknown or
  // its stream does not decompress.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const;
  // Every key with its stored (compressed) bytes.
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const;
  // The hashes for every page, then the page's own ones.
  std::vector<CspHash> page_hashes(std::string_view page_key) const;

 private:
  std::vector<File> files_;  // sorted by key
  std::vector<CspHash> every_page_;
  std::map<std::string, std::vector<CspHash>, std::less<>> per_page_;
};

// One response of the app scheme's server.
struct AppResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::vector<std::uint8_t> body;
  // The value of a header (exact name); empty when absent.
  std::string header(std::string_view name) const;
};

// Answers one request of the app scheme: `request_url` is the request's
// URL as text ("orvane://localhost/start.js?v=1"); method, headers and body
// of the request play no part. Never fails to answer: a failure is a 500
// with a "text/plain" body. Safe to call from any thread.
AppResponse serve_app_request(const StartPageAssets& assets, std::string_view security_policy,
                              std::string_view request_url);

}  // namespace orvane::config
