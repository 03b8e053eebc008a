// Orvane beside the bare WebKitGTK floor, in one run under Xvfb:
// start-up (exec to the site's first request), the bridge's round trip of
// a cheap command (2,000 calls one after another) and the peak memory of
// the program's processes after start-up.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program.hpp"
#include "site_server.hpp"

using namespace std::chrono;
using orvane::e2e::Program;
using orvane::e2e::Sandbox;
using orvane::e2e::SiteServer;

namespace {

const std::string kOrigin = "http://127.0.0.1:" + std::to_string(OV_E2E_PORT);
constexpr int kRuns = 5;
constexpr int kCalls = 2000;

std::string page(const std::string& call) {
  return R"(<!doctype html><html><head><meta charset=utf-8></head><body><script>
;(async () => {
  const report = (value) => fetch('/report', { method: 'POST', body: JSON.stringify({ name: 'rt', value }) })
  try {
    const call = )" + call + R"(
    for (let i = 0; i < 50; ++i) await call()  // warm-up
    // The page's clock is coarse (1 ms): time batches of 20 calls and
    // take the median batch, per call.
    const times = []
    for (let i = 0; i < CALLS / 20; ++i) {
      const t = performance.now()
      for (let k = 0; k < 20; ++k) await call()
      times.push((performance.now() - t) / 20)
    }
    times.sort((a, b) => a - b)
    report(times[times.length >> 1])
  } catch (e) {
    report(String(e))
  }
})()
</script></body></html>)";
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  while (dirent* e = readdir(dir)) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(pid);
  }
  closedir(dir);
  return out;
}

// Peak resident memory (VmHWM) of a process and all its descendants, KiB.
long tree_peak_kib(pid_t root) {
  long total = 0;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) total += std::stol(line.substr(6));
    for (pid_t c : children_of(pid)) todo.push_back(c);
  }
  return total;
}

struct Sample {
  double startup_ms = 0;
  double round_trip_ms = 0;
  long peak_kib = 0;
};

bool measure(bool floor, Sample& out) {
  SiteServer server(OV_E2E_PORT);
  if (!server.listening()) return false;
  std::string html = page(floor ? "() => fetch('rt://localhost/x', { method: 'POST', body: '{\"path\":\"/a\"}',"
                                    " headers: { 'Content-Type': 'application/json' } }).then((r) => r.json())"
                                  : "() => window.__OV__.path.normalize('/a')");
  html.replace(html.find("CALLS"), 5, std::to_string(kCalls));
  server.page("/chat", html);
  Sandbox sandbox;
  auto start = steady_clock::now();
  Program program(floor ? OV_FLOOR_PROGRAM : OV_E2E_PROGRAM, sandbox,
                  floor ? std::map<std::string, std::string>{{"OV_BENCH_SITE", kOrigin + "/chat"}}
                        : std::map<std::string, std::string>{});
  if (!server.wait_for_get("/chat")) {
    std::fprintf(stderr, "no request for the site\n");
    return false;
  }
  out.startup_ms = duration<double, std::milli>(steady_clock::now() - start).count();
  auto rt = server.report("rt", seconds(120));
  if (!rt) {
    std::fprintf(stderr, "no round-trip figure\n");
    return false;
  }
  if (!rt->is_number()) {
    std::fprintf(stderr, "the page failed: %s\n", rt->dump().c_str());
    return false;
  }
  out.round_trip_ms = rt->get<double>();
  out.peak_kib = tree_peak_kib(program.pid());
  return true;
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::vector<double> startup[2], rt[2], peak[2];
  for (int run = 0; run < kRuns; ++run) {
    for (int floor = 1; floor >= 0; --floor) {
      Sample s;
      if (!measure(floor == 1, s)) {
        std::fprintf(stderr, "shell bench: the %s did not reach the site\n", floor ? "floor" : "program");
        return 1;
      }
      startup[floor].push_back(s.startup_ms);
      rt[floor].push_back(s.round_trip_ms);
      peak[floor].push_back(static_cast<double>(s.peak_kib));
    }
  }
  auto line = [](const char* what, double ours, double base, const char* unit, double goal) {
    std::printf("%-34s orvane %9.3f %s  floor %9.3f %s  ratio %.3f  (goal <= %.2f)%s\n", what, ours, unit, base, unit,
                ours / base, goal, ours / base <= goal ? "" : "  ABOVE GOAL");
  };
  line("start-up to the site's request", median(startup[0]), median(startup[1]), "ms", 1.15);
  line("round trip per call (2000 calls)", median(rt[0]), median(rt[1]), "ms", 1.3);
  line("peak memory of the processes", median(peak[0]) / 1024, median(peak[1]) / 1024, "MiB", 1.1);
  return 0;
}
