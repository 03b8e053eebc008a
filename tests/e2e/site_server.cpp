/*
 * A loopback HTTP/1.1 server for the tests, serving pages registered by path, holding answers back
 * by per-path delays, and keeping reports POSTed to /report by name. The constructor binds and
 * starts serve(), which accepts connections. Each connection gets a detached thread that reads one
 * request, records it, answers and closes. Every map, the request list, the client set and
 * stopping_ are guarded by lock_. changed_ is notified whenever a request is recorded or a client
 * ends, and report, wait_for_get, reports_with_prefix and the destructor wait on it.
 */
#include "site_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace orvane::e2e {
namespace {

std::string lower(std::string s) {
  // The unsigned char parameter keeps tolower defined for bytes above 127. Header names are stored
  // lowercased so lookups match any casing.
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

}  // namespace

SiteServer::SiteServer(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets the port be bound again while an earlier server's connections linger in TIME_WAIT.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure fd_ stays -1 and no serve thread starts, so the destructor joins nothing.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 64) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread([this] { serve(); });
}

SiteServer::~SiteServer() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  // serve checks stopping_ at least every 100 ms poll timeout, which bounds this join.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  // The connections' threads use the server: each ends before it goes,
  // woken from a read or a write that waits on its client.
  std::unique_lock lock(lock_);
  // Shutdown wakes handlers blocked in recv or send. A handler sleeping out a delay finishes the
  // sleep first.
  for (int client : clients_) shutdown(client, SHUT_RDWR);
  changed_.wait(lock, [this] { return clients_.empty(); });
}

void SiteServer::page(const std::string& path, const std::string& html,
                      std::vector<std::pair<std::string, std::string>> headers) {
  std::lock_guard lock(lock_);
  // Replaces any earlier page at the same path.
  pages_[path] = {html, std::move(headers)};
}

void SiteServer::delay(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard lock(lock_);
  delays_[path] = delay;
}

std::optional<nlohmann::json> SiteServer::report(const std::string& name, std::chrono::seconds limit) {
  std::unique_lock lock(lock_);
  // The report is missing only at timeout, so the indexing here never inserts.
  if (!changed_.wait_for(lock, limit, [&] { return reports_.contains(name); })) return std::nullopt;
  return reports_[name];
}

bool SiteServer::wait_for_get(const std::string& path, std::chrono::seconds limit) {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, limit, [&] {
    return std::ranges::any_of(requests_, [&](const Request& r) {
      // The query is stripped, so "/chat?x=1" matches "/chat".
      return r.method == "GET" && r.target.substr(0, r.target.find('?')) == path;
    });
  });
}

std::vector<std::string> SiteServer::reports_with_prefix(const std::string& prefix, std::size_t count,
                                                         std::chrono::seconds limit) {
  std::unique_lock lock(lock_);
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& [name, value] : reports_)
      if (name.starts_with(prefix)) out.push_back(name);
    return out;
  };
  // On timeout this returns however many names matched, possibly fewer than count.
  changed_.wait_for(lock, limit, [&] { return names().size() >= count; });
  return names();
}

std::vector<Request> SiteServer::requests() const {
  std::lock_guard lock(lock_);
  return requests_;
}

void SiteServer::serve() {
  for (;;) {
    {
      std::lock_guard lock(lock_);
      if (stopping_) return;
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    {
      std::lock_guard lock(lock_);
      // Registered before its thread starts, so the destructor's shutdown reaches it.
      clients_.insert(client);
    }
    std::thread([this, client] {
      handle(client);
      {
        std::lock_guard lock(lock_);
        clients_.erase(client);
        changed_.notify_all();
      }
      // Erased before close, so any fd still in clients_ is open when the destructor shuts it
      // down.
      close(client);
    }).detach();
  }
}

void SiteServer::handle(int client) {
  std::string data;
  char buf[65536];
  std::size_t head_end = std::string::npos;
  Request req;
  std::size_t length = 0;
  for (;;) {
    ssize_t n = recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
    if (head_end == std::string::npos) {
      // The head is parsed once, from the first data holding the blank line; later chunks only add
      // body.
      head_end = data.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      std::size_t line_end = data.find("\r\n");
      std::string line = data.substr(0, line_end);
      std::size_t s1 = line.find(' '), s2 = line.find(' ', s1 + 1);
      req.method = line.substr(0, s1);
      req.target = line.substr(s1 + 1, s2 - s1 - 1);
      std::size_t at = line_end + 2;
      while (at < head_end) {
        std::size_t end = data.find("\r\n", at);
        std::string h = data.substr(at, end - at);
        std::size_t colon = h.find(':');
        if (colon != std::string::npos) {
          std::string value = h.substr(colon + 1);
          // Only leading spaces are stripped from a header value.
          value.erase(0, value.find_first_not_of(' '));
          req.headers[lower(h.substr(0, colon))] = value;
        }
        at = end + 2;
      }
      if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::stoul(it->second);
    }
    // Example: head_end 100 and Content-Length 20 need 124 bytes, 100 of head, 4 for the blank
    // line and 20 of body. Without the header, length stays 0.
    if (data.size() >= head_end + 4 + length) break;
  }
  req.body = data.substr(head_end + 4, length);

  Response resp;
  std::chrono::milliseconds wait{0};
  {
    std::lock_guard lock(lock_);
    requests_.push_back(req);
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (auto it = delays_.find(path); it != delays_.end()) wait = it->second;
    if (req.method == "POST" && path == "/report") {
      // Parsed without exceptions: a malformed body yields a value that is not an object and is
      // ignored. A missing "value" is stored as null.
      auto value = nlohmann::json::parse(req.body, nullptr, false);
      if (value.is_object() && value.contains("name"))
        reports_[value["name"].get<std::string>()] = value.value("value", nlohmann::json());
    } else if (auto it = pages_.find(path); req.method == "GET" && it != pages_.end()) {
      resp.body = it->second.first;
      resp.headers = it->second.second;
      resp.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
      resp.headers.emplace_back("Cache-Control", "no-store");
    } else {
      resp.status = 404;
      resp.body = "not found";
      resp.headers.emplace_back("Content-Type", "text/plain");
    }
  }
  changed_.notify_all();
  // The request is already recorded, so wait_for_get sees it while the answer is still held back.
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
  std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason(resp.status) + "\r\n";
  for (const auto& [n, v] : resp.headers) out += n + ": " + v + "\r\n";
  // Connection: close means one request per connection.
  out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\nConnection: close\r\n\r\n" + resp.body;
  for (std::size_t sent = 0; sent < out.size();) {
    // MSG_NOSIGNAL makes a vanished client fail the send instead of raising SIGPIPE.
    ssize_t n = send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace orvane::e2e
