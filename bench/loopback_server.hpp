// A plain HTTP/1.1 server on 127.0.0.1 for the download benchmark, in a
// child process of its own so that its work is counted on neither side:
// GET of any path with "size=N" in the query answers N bytes, written from
// one buffer kept in memory.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace orvane::bench {

class LoopbackServer {
 public:
  LoopbackServer() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd >= 0) close(fd);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) serve(fd);
    close(fd);
    if (pid_ > 0) port_ = ntohs(addr.sin_port);
  }
  ~LoopbackServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool running() const { return port_ > 0; }
  std::string url(const std::string& path_and_query) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
  }

 private:
  [[noreturn]] static void serve(int listener) {
    std::vector<char> block(std::size_t{1} << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
    for (;;) {
      int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      unsigned long long size = 0;
      if (auto at = head.find("size="); at != std::string::npos && at < head.find("\r\n"))
        size = std::strtoull(head.c_str() + at + 5, nullptr, 10);
      const bool body = head.rfind("HEAD ", 0) != 0;
      std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
          "\r\nConnection: close\r\n\r\n";
      bool ok = send(client, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
      for (unsigned long long sent = 0; ok && body && sent < size;) {
        std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(block.size(), size - sent));
        ssize_t w = send(client, block.data(), n, MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += static_cast<unsigned long long>(w);
      }
      shutdown(client, SHUT_WR);
      // Lets the client read to the end before the socket goes.
      while (recv(client, buf, sizeof buf, 0) > 0) {
      }
      close(client);
    }
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace orvane::bench
