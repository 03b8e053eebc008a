// Download of a 100 MiB file from a server on 127.0.0.1: throughput of the
// download job against `curl -o` of the same file in the same run, in
// pairs that alternate their order, and the job's peak memory for a 10 MiB
// and a 100 MiB body. The server is a plain one in a process of its own,
// faster than either side, so that the ratio measures the clients.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "jobs.hpp"
#include "json.hpp"
#include "loopback_server.hpp"
#include "support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long long kSize = 100LL * 1024 * 1024;
constexpr int kPairs = 5;

pid_t spawn(const std::vector<std::string>& args, int stdout_fd) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

int main() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(name);
  orvane::bench::LoopbackServer server;
  if (!server.running()) {
    std::fprintf(stderr, "download bench: test server did not start\n");
    return 1;
  }
  const std::string base_url = server.url("");
  std::string templ = (fs::temp_directory_path() / "ov-bench-download-XXXXXX").string();
  if (!mkdtemp(templ.data())) return 1;
  const fs::path dir = templ;
  const auto all = ov_test::whole_file_system();

  auto job = [&](long long size) {
    const std::string request = orvane::base::json_text(
        {{"dir", dir.string()}, {"url", base_url + "/f.bin?size=" + std::to_string(size)}, {"name", "job.bin"}});
    const auto start = Clock::now();
    const std::string reply = orvane::atelier::download_job(request, all);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (reply.find("\"ok\":true") == std::string::npos) {
      std::fprintf(stderr, "download bench: %s\n", reply.c_str());
      std::exit(1);
    }
    fs::remove(dir / "job.bin");
    return seconds;
  };
  auto curl = [&](long long size) {
    const auto start = Clock::now();
    const int code = wait_for(
        spawn({"curl", "-s", "-o", (dir / "curl.bin").string(), base_url + "/f.bin?size=" + std::to_string(size)}, -1));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (code != 0) {
      std::fprintf(stderr, "download bench: curl failed\n");
      std::exit(1);
    }
    fs::remove(dir / "curl.bin");
    return seconds;
  };

  job(10LL * 1024 * 1024);
  const long after_small = peak_rss_kib();
  std::vector<double> job_times, curl_times, ratios;
  for (int pair = 0; pair < kPairs; ++pair) {
    double a = 0, b = 0;
    orvane::bench::in_turn(
        pair, [&] { a = job(kSize); }, [&] { b = curl(kSize); });
    job_times.push_back(a);
    curl_times.push_back(b);
    ratios.push_back(b / a);  // throughput ratio: curl's time over the job's
  }
  const long after_large = peak_rss_kib();

  fs::remove_all(dir);

  const double mib = kSize / (1024.0 * 1024.0);
  using orvane::bench::median;
  const double job_rate = mib / median(job_times);
  const double curl_rate = mib / median(curl_times);
  const double ratio = median(ratios);
  std::printf("%-40s orvane %10.1f MiB/s  curl -o %10.1f MiB/s  ratio %.3f  goal >= 1.00  %s\n",
              "download 100 MiB from 127.0.0.1", job_rate, curl_rate, ratio, ratio >= 1.0 ? "met" : "MISSED");
  // Flat: the 100 MiB bodies leave the peak within 2 MiB of the 10 MiB one.
  const long growth = after_large - after_small;
  std::printf("%-40s %ld KiB after 10 MiB, %ld KiB after 100 MiB bodies, growth %ld KiB  goal <= 2048 KiB  %s\n",
              "download peak memory", after_small, after_large, growth, growth <= 2048 ? "met" : "MISSED");
  return 0;
}
