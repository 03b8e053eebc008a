// Orvane beside the bare WebKitGTK floor, in one run under Xvfb:
// start-up (exec to the site's first request), the bridge's round trip of
// a cheap command (5,000 calls one after another) and the resident memory
// of the process tree once the site has loaded. Both get the renderer
// setting the program makes for itself, and neither runs the engine's
// sandbox (bench_sandbox weighs that). Pairs of launches alternate their
// order (A B, B A); each figure is the median over the pairs.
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

// The program weighed: this build's, or the build that OV_BENCH_PROGRAM
// names (an earlier one, say).
const char* program_under_test() {
  const char* other = getenv("OV_BENCH_PROGRAM");
  return other && *other ? other : OV_E2E_PROGRAM;
}
constexpr int kPairs = 9;
constexpr int kCalls = 5000;

std::string page(const std::string& call) {
  return R"(<!doctype html><html><head><meta charset=utf-8></head><body><script>
;(async () => {
  const report = (value, name = 'rt') => fetch('/report', { method: 'POST', body: JSON.stringify({ name, value }) })
  // The memory is read once the site has loaded, before any calls.
  await new Promise((done) => (document.readyState === 'complete' ? done() : addEventListener('load', done)))
  await report(true, 'loaded')
  await new Promise((done) => setTimeout(done, 1500))
  try {
    const call = )" +
         call + R"(
    for (let i = 0; i < 200; ++i) await call()  // warm-up, so the engine has compiled the calls
    // The page's clock is coarse (1 ms, a tenth of a batch): time batches
    // of 100 calls and take the median batch, per call.
    const times = []
    for (let i = 0; i < CALLS / 100; ++i) {
      const t = performance.now()
      for (let k = 0; k < 100; ++k) await call()
      times.push((performance.now() - t) / 100)
    }
    times.sort((a, b) => a - b)
    report(times[times.length >> 1])
  } catch (e) {
    report(String(e))
  }
})()
</script></body></html>)";
}

struct Sample {
  double startup_ms = 0;
  double round_trip_ms = 0;
  long rss_kib = 0;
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
  std::map<std::string, std::string> env = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};
  if (floor)
    env["OV_BENCH_SITE"] = kOrigin + "/chat";
  else
    env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  auto launch = orvane::bench::launch_to_site(server, sandbox, floor ? OV_FLOOR_PROGRAM : program_under_test(), env,
                                              milliseconds(1000));
  if (!launch) return false;
  out.startup_ms = launch->startup_ms;
  out.rss_kib = launch->rss_kib;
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
  return true;
}

}  // namespace

int main() {
  using orvane::bench::median;
  std::vector<double> startup[2], rt[2], rss[2], ratio[3];
  for (int pair = 0; pair < kPairs; ++pair) {
    Sample got[2];
    bool reached[2] = {false, false};
    // Even pairs start with the floor, odd ones with the program.
    orvane::bench::in_turn(
        pair, [&] { reached[1] = measure(true, got[1]); }, [&] { reached[0] = measure(false, got[0]); });
    for (int floor = 0; floor < 2; ++floor) {
      if (!reached[floor]) {
        std::fprintf(stderr, "shell bench: the %s did not reach the site\n", floor ? "floor" : "program");
        return 1;
      }
      startup[floor].push_back(got[floor].startup_ms);
      rt[floor].push_back(got[floor].round_trip_ms);
      rss[floor].push_back(static_cast<double>(got[floor].rss_kib) / 1024);
    }
    std::fprintf(stderr,
                 "pair %d (orvane / floor): start-up %.0f / %.0f ms, round trip %.3f / %.3f ms, memory %ld / %ld KiB\n",
                 pair + 1, got[0].startup_ms, got[1].startup_ms, got[0].round_trip_ms, got[1].round_trip_ms,
                 got[0].rss_kib, got[1].rss_kib);
    ratio[0].push_back(got[0].startup_ms / got[1].startup_ms);
    ratio[1].push_back(got[0].round_trip_ms / got[1].round_trip_ms);
    ratio[2].push_back(static_cast<double>(got[0].rss_kib) / static_cast<double>(got[1].rss_kib));
  }
  orvane::bench::goal_line("start-up to the site's request", median(startup[0]), median(startup[1]), "floor", "ms",
                           median(ratio[0]), 1.05);
  orvane::bench::goal_line("round trip per call (5000 calls)", median(rt[0]), median(rt[1]), "floor", "ms",
                           median(ratio[1]), 1.2);
  orvane::bench::goal_line("process-tree memory after load", median(rss[0]), median(rss[1]), "floor", "MiB",
                           median(ratio[2]), 1.1);
  return 0;
}
