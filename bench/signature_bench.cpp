// The update signature check of a 100 MiB package beside `minisign -V` on
// the same file, with a key and a signature made by minisign during the
// run. Ours checks the package held in memory, as the updater does with
// its download; minisign reads the file (from the page cache) itself. Pairs alternate
// their order (A B, B A); the figure is the median over the pairs.
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "program.hpp"
#include "signature.hpp"

extern char** environ;

using namespace std::chrono;

using orvane::e2e::read_file;
using orvane::e2e::run_to_end;

namespace {

constexpr int kPairs = 5;
constexpr std::size_t kSize = std::size_t{100} << 20;

// The whole file in one buffer, read as the updater's download holds it.
std::vector<std::uint8_t> read_whole(const std::string& path) {
  std::vector<std::uint8_t> out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  out.resize(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  out.resize(done);
  return out;
}

std::string base64(const std::string& data) {
  g_autofree char* text = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
  return text;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/ov-signature-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl, pub = dir + "/key.pub", sec = dir + "/key.sec", package = dir + "/package";
  {
    std::string data(kSize, '\0');
    for (std::size_t i = 0; i < kSize; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 24);
    std::ofstream(package, std::ios::binary) << data;
  }
  if (run_to_end({"minisign", "-G", "-W", "-p", pub, "-s", sec}) != 0 ||
      run_to_end({"minisign", "-S", "-s", sec, "-m", package, "-t", "timestamp:0\tversion:1.0.0"}) != 0) {
    std::fprintf(stderr, "signature bench: minisign could not make the key or the signature\n");
    std::filesystem::remove_all(dir);
    return 1;
  }
  const std::string signature = base64(read_file(package + ".minisig")), key = base64(read_file(pub));
  const std::vector<std::uint8_t> bytes = read_whole(package);
  auto ours = [&]() -> double {
    auto t = steady_clock::now();
    auto ok = orvane::update::verify_update_signature(bytes, signature, key, "1.0.0", false);
    double ms = duration<double, std::milli>(steady_clock::now() - t).count();
    if (!ok) {
      std::fprintf(stderr, "signature bench: the check failed: %s\n", ok.error().c_str());
      return -1;
    }
    return ms;
  };
  auto theirs = [&]() -> double {
    auto t = steady_clock::now();
    int rc = run_to_end({"minisign", "-V", "-q", "-p", pub, "-m", package});
    double ms = duration<double, std::milli>(steady_clock::now() - t).count();
    return rc == 0 ? ms : -1;
  };
  std::vector<double> a, b, ratio;
  int status = 0;
  for (int pair = 0; pair < kPairs && !status; ++pair) {
    double x = 0, y = 0;
    orvane::bench::in_turn(
        pair, [&] { x = ours(); }, [&] { y = theirs(); });
    if (x < 0 || y < 0) status = 1;
    a.push_back(x);
    b.push_back(y);
    ratio.push_back(x / y);
  }
  std::filesystem::remove_all(dir);
  if (status) {
    std::fprintf(stderr, "signature bench: a check failed\n");
    return status;
  }
  orvane::bench::goal_line("update signature check, 100 MiB", orvane::bench::median(a), orvane::bench::median(b),
                           "minisign -V", "ms", orvane::bench::median(ratio), 1.0);
  return 0;
}
