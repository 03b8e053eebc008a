/*
 * Helpers shared by the update tests: file and base64 utilities, child processes started with
 * posix_spawnp, signing keys made and used through the minisign command, a tar.gz builder, and a
 * shared local test server. The server is a python3 script started once per test program with a
 * self-signed certificate. The test side talks to it only through files in its folder: a ports
 * file, routes.json written by set_routes, and requests.log read by requests and removed by
 * clear_log.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "eventually.hpp"
#include "gzipped.hpp"

// Passed to each child, so tools inherit the current environment, including anything ScopedEnv has
// set.
extern char** environ;

namespace orvane::update::test {

namespace fs = std::filesystem;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& content, unsigned mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // Permissions are applied after the stream has closed, so a restrictive mode cannot get in the
  // way of the write.
  fs::permissions(path, static_cast<fs::perms>(mode));
}

std::string base64(const std::string& data) {
  // The encoded length counts a trailing NUL, which the resize below drops.
  std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string unbase64(const std::string& text) {
  // Decoded data is never longer than its text, so text.size() is enough room for the output.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.c_str(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("bad base64");
  out.resize(length);
  return out;
}

namespace {

// posix_spawnp searches PATH, so plain tool names such as minisign or openssl work. With quiet
// set, the child's stdout and stderr go to /dev/null. A spawn failure throws instead of returning
// a pid.
pid_t spawn_tool(const std::vector<std::string>& argv, bool quiet) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

SigningKey make_key() {
  // All keys live in one folder that lasts for the whole program, and counter keeps each key's
  // file names distinct.
  static TempDir keys("/tmp");
  static int counter = 0;
  const std::string base = keys / ("key" + std::to_string(counter++));
  // -W makes a key without a password, so signing later needs no input.
  if (run_tool({"minisign", "-G", "-W", "-p", base + ".pub", "-s", base + ".sec"}) != 0)
    throw std::runtime_error("minisign -G failed");
  // The public key is the whole .pub file base64 encoded. The secret path is kept for sign().
  return SigningKey{base64(read_file(base + ".pub")), base + ".sec"};
}

}  // namespace

// waitpid is retried after EINTR. The result is the exit code, or -1 if waiting fails or the child
// did not exit normally.
int run_tool(const std::vector<std::string>& argv) {
  const pid_t pid = spawn_tool(argv, true);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Signs a copy of data in a fresh folder, using trusted_comment as the trusted comment and -l for
// the legacy kind. The .minisig file is returned base64 encoded, the form the updater receives.
std::string SigningKey::sign(const std::string& data, const std::string& trusted_comment, bool legacy) const {
  TempDir dir;
  const std::string file = dir / "package";
  write_file(file, data);
  std::vector<std::string> argv{"minisign", "-S", "-s", secret_path, "-m", file, "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  if (run_tool(argv) != 0) throw std::runtime_error("minisign -S failed");
  return base64(read_file(file + ".minisig"));
}

const SigningKey& signing_key() {
  // Each key is made once, on first use. The two functions have separate statics, so they return
  // different keypairs.
  static const SigningKey key = make_key();
  return key;
}

const SigningKey& other_signing_key() {
  static const SigningKey key = make_key();
  return key;
}

// Writes tar headers by hand so tests can craft unusual entries: GNU long names through a
// ././@LongLink entry of type L, pax path records of type x, ustar prefixes and GNU magic. The
// real name then sits in the extension entry, and the header carries a placeholder.
std::string tar_gz(const std::vector<TarItem>& items) {
  std::string tar;
  const auto header = [&tar](const std::string& name, std::size_t size, unsigned mode, long long mtime, char type,
                             const std::string& prefix = "", bool gnu = false) {
    char h[512] = {};
    std::memcpy(h, name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(h + 100, 8, "%07o", mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    // Numeric fields are octal and end in a NUL: seven digits for mode and ids, eleven for size
    // and mtime.
    std::snprintf(h + 124, 12, "%011zo", size);
    std::snprintf(h + 136, 12, "%011llo", mtime);
    h[156] = type;
    if (gnu) {
      std::memcpy(h + 257, "ustar  ", 8);
    } else {
      std::memcpy(h + 257, "ustar", 6);
      std::memcpy(h + 263, "00", 2);
    }
    std::memcpy(h + 345, prefix.data(), std::min<std::size_t>(prefix.size(), 155));
    // The checksum is summed with its own field counted as eight spaces. It is then written as six
    // octal digits and a NUL, leaving the final space in place.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    tar.append(h, 512);
  };
  const auto data = [&tar](const std::string& bytes) {
    tar += bytes;
    tar.append((512 - bytes.size() % 512) % 512, '\0');
  };
  for (const auto& item : items) {
    std::string name = item.name;
    if (item.long_name) {
      header("././@LongLink", item.name.size() + 1, 0644, 0, 'L');
      data(item.name + '\0');
      name = "long-name-placeholder";
    } else if (item.pax_path) {
      std::string record = " path=" + item.name + "\n";
      std::size_t length = record.size() + 1;
      while (std::to_string(length).size() + record.size() != length) ++length;
      record = std::to_string(length) + record;
      header("pax-header", record.size(), 0644, 0, 'x');
      data(record);
      name = "pax-name-placeholder";
    }
    header(name, item.data.size(), item.mode, item.mtime, item.type, item.prefix, item.gnu);
    data(item.data);
  }
  // Two zero blocks mark the end of the archive.
  tar.append(1024, '\0');

  return ov_test::gzipped(tar);
}

TestServer& TestServer::get() {
  static TestServer server;
  return server;
}

TestServer::TestServer() {
  const std::string cert = dir_ / "cert.pem", key = dir_ / "key.pem";
  if (run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                "subjectAltName=IP:127.0.0.1"}) != 0)
    throw std::runtime_error("openssl failed");
  ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
  pid_ = spawn_tool({"python3", std::string(OV_TEST_DATA_DIR) + "/server.py", dir_.str(), cert, key}, false);
  // Waits up to ten seconds for the server to write its ports file, which holds the https port and
  // then the http port. A port left at 0 means the server did not start.
  ov_test::eventually([&] { return fs::exists(dir_ / "ports"); }, std::chrono::seconds(10));
  std::istringstream ports(read_file(dir_ / "ports"));
  ports >> https_port_ >> http_port_;
  if (https_port_ == 0) throw std::runtime_error("test server did not start");
  // The server goes with the test program.
  static const pid_t server_pid = pid_;
  std::atexit([] {
    ::kill(server_pid, SIGTERM);
    int status = 0;
    ::waitpid(server_pid, &status, 0);
  });
}

std::string TestServer::https(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + path;
}

std::string TestServer::http(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}

void TestServer::set_routes(const nlohmann::json& routes) {
  // Writing to a temporary file and renaming it means the server never reads a half-written routes
  // file.
  write_file(dir_ / "routes.tmp", routes.dump());
  fs::rename(dir_ / "routes.tmp", dir_ / "routes.json");
}

void TestServer::clear_log() {
  std::error_code ec;
  // The error_code overload makes a missing log a no-op instead of an exception.
  fs::remove(dir_ / "requests.log", ec);
}

std::vector<nlohmann::json> TestServer::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream lines(read_file(dir_ / "requests.log"));
  // Each non-empty line of the log is one request parsed as JSON.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

// Binding to port 0 on loopback makes the kernel pick a free port. The socket is closed before
// returning, so nothing is listening there and connections to that port are refused.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace orvane::update::test
