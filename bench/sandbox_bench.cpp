// The program with the web engine's sandbox on, and with it off, beside
// the bare WebKitGTK floor (no sandbox), in one run under Xvfb: start-up
// (exec to the site's first request) and the resident memory of the whole
// process tree once the site has loaded, bubblewrap and the D-Bus proxy
// counted. All get the renderer setting the program makes for itself. The
// three launches of a round take turns at going first; each figure is the
// median over the rounds.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "program.hpp"
#include "site_launch.hpp"
#include "site_server.hpp"

using namespace std::chrono;
using orvane::e2e::Sandbox;
using orvane::e2e::SiteServer;

namespace {

const std::string kOrigin = "http://127.0.0.1:" + std::to_string(OV_E2E_PORT);
constexpr int kRounds = 9;

enum Side { floor_side = 0, sandbox_on = 1, sandbox_off = 2 };
const char* kNames[] = {"floor", "sandbox on", "sandbox off"};

struct Sample {
  double startup_ms = 0;
  long rss_kib = 0;
};

bool measure(Side side, Sample& out) {
  SiteServer server(OV_E2E_PORT);
  if (!server.listening()) return false;
  server.page("/chat", R"(<!doctype html><html><head><meta charset=utf-8></head><body><script>
addEventListener('load', () => fetch('/report', { method: 'POST', body: JSON.stringify({ name: 'loaded', value: true }) }))
</script></body></html>)");
  Sandbox sandbox;
  std::map<std::string, std::string> env = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  if (side == floor_side) env["OV_BENCH_SITE"] = kOrigin + "/chat";
  if (side == sandbox_off) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  auto launch = orvane::bench::launch_to_site(server, sandbox, side == floor_side ? OV_FLOOR_PROGRAM : OV_E2E_PROGRAM,
                                              env, milliseconds(1500));
  if (!launch) return false;
  out.startup_ms = launch->startup_ms;
  out.rss_kib = launch->rss_kib;
  const std::string said = launch->program->stderr_text();
  if (side != floor_side && said.find("without the sandbox") != std::string::npos) {
    std::fprintf(stderr, "the sandbox cannot run here: %s", said.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main() {
  using orvane::bench::median;
  std::vector<double> startup[3], rss[3], startup_ratio[3], rss_ratio[3];
  for (int round = 0; round < kRounds; ++round) {
    Sample got[3];
    for (int k = 0; k < 3; ++k) {
      const auto side = static_cast<Side>((round + k) % 3);
      if (!measure(side, got[side])) {
        std::fprintf(stderr, "sandbox bench: the %s did not reach the site\n", kNames[side]);
        return 1;
      }
    }
    for (int side = 0; side < 3; ++side) {
      startup[side].push_back(got[side].startup_ms);
      rss[side].push_back(static_cast<double>(got[side].rss_kib) / 1024);
      startup_ratio[side].push_back(got[side].startup_ms / got[floor_side].startup_ms);
      rss_ratio[side].push_back(static_cast<double>(got[side].rss_kib) / static_cast<double>(got[floor_side].rss_kib));
    }
    std::fprintf(stderr, "round %d (on / off / floor): start-up %.0f / %.0f / %.0f ms, memory %ld / %ld / %ld KiB\n",
                 round + 1, got[sandbox_on].startup_ms, got[sandbox_off].startup_ms, got[floor_side].startup_ms,
                 got[sandbox_on].rss_kib, got[sandbox_off].rss_kib, got[floor_side].rss_kib);
  }
  using orvane::bench::goal_line;
  goal_line("start-up, sandbox on", median(startup[sandbox_on]), median(startup[floor_side]), "floor", "ms",
            median(startup_ratio[sandbox_on]), 1.2);
  goal_line("process-tree memory, sandbox on", median(rss[sandbox_on]), median(rss[floor_side]), "floor", "MiB",
            median(rss_ratio[sandbox_on]), 1.15);
  goal_line("start-up, sandbox off", median(startup[sandbox_off]), median(startup[floor_side]), "floor", "ms",
            median(startup_ratio[sandbox_off]), 1.2);
  goal_line("process-tree memory, sandbox off", median(rss[sandbox_off]), median(rss[floor_side]), "floor", "MiB",
            median(rss_ratio[sandbox_off]), 1.15);
  return 0;
}
