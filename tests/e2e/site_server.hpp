// A small HTTP/1.1 server on 127.0.0.1 for the test site: serves pages
// the test sets and records every request and every report the pages post.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvane::e2e {

struct Request {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class SiteServer {
 public:
  explicit SiteServer(int port);
  ~SiteServer();
  bool listening() const { return fd_ >= 0; }

  // Serves `html` for GET `path` (query ignored), with extra headers.
  void page(const std::string& path, const std::string& html,
            std::vector<std::pair<std::string, std::string>> headers = {});

  // Answers GET `path` only after `delay` (a slow download, for instance).
  void delay(const std::string& path, std::chrono::milliseconds delay);

  // Waits for the report posted to /report under `name` (a JSON body
  // {"name": ..., "value": ...}); nullopt when none comes within `limit`.
  std::optional<nlohmann::json> report(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(60));
  // Waits for a GET of `path`; false when none comes within `limit`.
  bool wait_for_get(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(60));

  std::vector<Request> requests() const;
  // Waits until `count` reports whose names begin with `prefix` exist;
  // answers their names (fewer when the limit passes).
  std::vector<std::string> reports_with_prefix(const std::string& prefix, std::size_t count,
                                               std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  void serve();
  // Answers one connection; the caller closes it.
  void handle(int client);

  int fd_ = -1;
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> pages_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::map<std::string, nlohmann::json> reports_;
  std::vector<Request> requests_;
  bool stopping_ = false;
  std::set<int> clients_;  // connections being answered
};

}  // namespace orvane::e2e
