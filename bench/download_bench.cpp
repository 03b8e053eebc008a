// Download of a 100 MiB file from a server on 127.0.0.1: throughput of the
// download job against `curl -o` of the same file in the same run, and the
// job's peak memory for a 10 MiB and a 100 MiB body.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base.hpp"
#include "http_test_server.hpp"
#include "jobs.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long long kSize = 100LL * 1024 * 1024;
constexpr int kRounds = 5;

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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  orvane::atelier::testing::clear_proxy_environment();
  orvane::atelier::testing::TestHttpServer server;
  if (!server.running()) {
    std::fprintf(stderr, "download bench: test server did not start\n");
    return 1;
  }
  const std::string base_url = server.url("");
  std::string templ = (fs::temp_directory_path() / "ov-bench-download-XXXXXX").string();
  if (!mkdtemp(templ.data())) return 1;
  const fs::path dir = templ;
  const orvane::atelier::PathCheck all = [](const std::string&) { return true; };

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
    const int code = wait_for(spawn({"curl", "-s", "-o", (dir / "curl.bin").string(),
                                     base_url + "/f.bin?size=" + std::to_string(size)},
                                    -1));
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
  std::vector<double> job_times, curl_times;
  for (int i = 0; i < kRounds; ++i) {
    job_times.push_back(job(kSize));
    curl_times.push_back(curl(kSize));
  }
  const long after_large = peak_rss_kib();

  fs::remove_all(dir);

  const double mib = kSize / (1024.0 * 1024.0);
  const double job_rate = mib / median(job_times);
  const double curl_rate = mib / median(curl_times);
  std::printf("download 100 MiB from 127.0.0.1: job %.0f MiB/s, curl -o %.0f MiB/s, ratio %.2f (goal >= 0.90)\n",
              job_rate, curl_rate, job_rate / curl_rate);
  std::printf("download peak memory: %ld KiB after a 10 MiB body, %ld KiB after 100 MiB bodies, growth %ld KiB "
              "(goal: flat)\n",
              after_small, after_large, after_large - after_small);
  return 0;
}
