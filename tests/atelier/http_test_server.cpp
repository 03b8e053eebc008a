#include "http_test_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace orvane::atelier::testing {
namespace {

// Runs a program with the given arguments and waits; true on exit code 0.
bool run_quietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts python3 with the arguments and reads the "PORT <n>" line it
// prints once it listens: the port, or 0 when none comes.
int start_listener(std::vector<std::string> args, pid_t& pid) {
  args.insert(args.begin(), "python3");
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return 0;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    pid = -1;
    close(out[0]);
    return 0;
  }
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&p, 1, 15000) > 0) {
    char buf[64];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  return line.rfind("PORT ", 0) == 0 ? std::atoi(line.c_str() + 5) : 0;
}

void stop_listener(pid_t pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

}  // namespace

TestHttpServer::TestHttpServer(std::optional<Tls> tls) : tls_(tls.has_value()) {
  std::vector<std::string> args = {std::string(OV_SOURCE_DIR) + "/tests/atelier/http_test_server.py"};
  if (tls) {
    args.insert(args.end(), {"--cert", tls->cert_file, "--key", tls->key_file});
  }
  port_ = start_listener(args, pid_);
}

TestHttpServer::~TestHttpServer() { stop_listener(pid_); }

std::string TestHttpServer::url(std::string_view path_and_query) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
}

std::optional<TestHttpServer::Tls> make_test_certificate(const std::string& folder) {
  TestHttpServer::Tls tls{folder + "/cert.pem", folder + "/key.pem"};
  const bool ok =
      run_quietly({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                   "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", tls.key_file, "-out", tls.cert_file});
  if (!ok) return std::nullopt;
  return tls;
}

TestProxy::TestProxy(std::string log_file) : log_file_(std::move(log_file)) {
  clear_log();
  port_ = start_listener({std::string(OV_SOURCE_DIR) + "/tests/atelier/logging_proxy.py", log_file_}, pid_);
}

TestProxy::~TestProxy() { stop_listener(pid_); }

std::string TestProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestProxy::log() const {
  std::ifstream in(log_file_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void TestProxy::clear_log() { std::ofstream(log_file_, std::ios::trunc); }

void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    unsetenv(name);
  }
}

}  // namespace orvane::atelier::testing
