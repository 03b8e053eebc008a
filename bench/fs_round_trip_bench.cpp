// The page's round trip of stat and exists on a file of an opened folder,
// under Xvfb, beside the round trip those calls had when the main thread
// did their work. The program now hands that work to the blocking pool, in
// the window's queue, and the reply comes back to the main thread; before,
// the main thread looked at the file itself and answered at once. That
// earlier round trip is measured in two parts in the same run: the page's
// round trip of a file command answered at once on the main thread (one
// whose argument is refused, so that no file is looked at), plus the
// direct call of the same work (resolving, confining and the status, and
// the reply's text) here on this thread. Goal: at most 1.1 times that
// round trip. Each launch reports the median batch of 100 calls of each
// kind, the kinds in turn; the figure is the median over the launches.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "fs/internal.hpp"
#include "program.hpp"
#include "shell.hpp"
#include "site_launch.hpp"
#include "site_server.hpp"

using namespace std::chrono;
using nlohmann::json;
using orvane::e2e::Sandbox;
using orvane::e2e::SiteServer;
using orvane::e2e::substitute;
namespace bench = orvane::bench;
namespace shell = orvane::shell;
namespace fs = orvane::shell::fs;

namespace {

constexpr int kLaunches = 5;
constexpr int kCalls = 3000;

const char* kPage = R"JS(
;(async () => {
  const report = (value, name = 'rt') => fetch('/report', { method: 'POST', body: JSON.stringify({ name, value }) })
  await new Promise((done) => (document.readyState === 'complete' ? done() : addEventListener('load', done)))
  await report(true, 'loaded')
  await new Promise((done) => setTimeout(done, 1000))
  const I = window.__OV_INTERNALS__
  const calls = {
    stat: () => I.invoke('plugin:fs|stat', { path: FILE }),
    exists: () => I.invoke('plugin:fs|exists', { path: FILE }),
    // Refused before any file is looked at: answered at once on the main
    // thread, as stat and exists were.
    main: () => I.invoke('plugin:fs|stat', {}).catch(() => null)
  }
  try {
    const names = Object.keys(calls)
    for (const name of names) for (let i = 0; i < 200; ++i) await calls[name]()  // warm-up
    // The page's clock is coarse: time batches of 100 calls, the three
    // kinds in turn so that the machine's ups and downs weigh on each
    // alike, and take the median batch, per call.
    const times = Object.fromEntries(names.map((name) => [name, []]))
    for (let i = 0; i < CALLS / 100; ++i) {
      for (const name of names) {
        const t = performance.now()
        for (let k = 0; k < 100; ++k) await calls[name]()
        times[name].push((performance.now() - t) / 100)
      }
    }
    const out = {}
    for (const name of names) {
      times[name].sort((a, b) => a - b)
      out[name] = times[name][times[name].length >> 1]
    }
    if ((await calls.exists()) !== true) throw new Error('the file is not seen')
    report(out)
  } catch (e) {
    report(String(e))
  }
})()
)JS";

std::optional<json> launch(const std::string& folder, const std::string& file) {
  SiteServer server(OV_E2E_PORT);
  if (!server.listening()) return std::nullopt;
  std::string page = substitute(kPage, "FILE", json(file).dump());
  page = substitute(page, "CALLS", std::to_string(kCalls));
  server.page("/chat", "<!doctype html><html><head><meta charset=utf-8></head><body><script>" + page +
                           "</script></body></html>");
  Sandbox sandbox;
  orvane::e2e::remember_folders(sandbox.data_home(), {folder});
  auto started = bench::launch_to_site(
      server, sandbox, OV_E2E_PROGRAM,
      {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"}}, milliseconds(0));
  if (!started) return std::nullopt;
  auto r = server.report("rt", seconds(120));
  if (!r || !r->is_object()) {
    std::fprintf(stderr, "fs round trip bench: the page failed: %s\n%s", r ? r->dump().c_str() : "no report",
                 started->program->stderr_text().c_str());
    return std::nullopt;
  }
  return r;
}

// The direct call: what the command did on the main thread, here on this
// thread. Median over rounds of the time per call, in ms.
template <typename F>
double direct_ms(F&& once) {
  std::vector<double> rounds;
  for (int i = 0; i < 2000; ++i) once();  // warm-up
  for (int r = 0; r < 7; ++r) {
    auto t0 = steady_clock::now();
    for (int i = 0; i < 20000; ++i) once();
    rounds.push_back(duration<double, std::milli>(steady_clock::now() - t0).count() / 20000);
  }
  return bench::median(rounds);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/ov-fs-round-trip-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string folder = std::string(tmpl) + "/files";
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/report.txt";
  std::ofstream(file) << "report";

  auto scope = shell::create_file_scope(false);
  (void)scope->scope_add_folder(folder, false);
  const fs::PathArgument arg{false, file, true};
  std::size_t failures = 0;
  const double stat_direct = direct_ms([&] {
    auto held = fs::resolve_command_path(arg, std::nullopt, scope.get());
    if (!held) {
      ++failures;
      return;
    }
    auto status = fs::stat_path(*held);
    failures += !status || status->dump().empty();
  });
  const double exists_direct = direct_ms([&] {
    auto held = fs::resolve_command_path(arg, std::nullopt, scope.get());
    failures += !held || shell::BridgeReply::ok_json(fs::path_exists(*held)).text != "true";
  });

  std::vector<double> stat, exists, main_thread, stat_ratio, exists_ratio;
  for (int i = 0; i < kLaunches; ++i) {
    auto r = launch(folder, file);
    if (!r) {
      std::filesystem::remove_all(tmpl);
      return 1;
    }
    const double m = (*r)["main"].get<double>(), s = (*r)["stat"].get<double>(), e = (*r)["exists"].get<double>();
    std::fprintf(stderr, "launch %d: stat %.3f ms, exists %.3f ms, answered on the main thread %.3f ms\n", i + 1, s, e,
                 m);
    stat.push_back(s);
    exists.push_back(e);
    main_thread.push_back(m);
    stat_ratio.push_back(s / (m + stat_direct));
    exists_ratio.push_back(e / (m + exists_direct));
  }
  std::filesystem::remove_all(tmpl);
  if (failures) {
    std::fprintf(stderr, "fs round trip bench: %zu direct calls failed\n", failures);
    return 1;
  }
  std::printf("answered on the main thread: %.3f ms; direct call of stat %.4f ms, of exists %.4f ms\n",
              bench::median(main_thread), stat_direct, exists_direct);
  bench::goal_line("stat round trip, pool vs main thread", bench::median(stat),
                   bench::median(main_thread) + stat_direct, "main", "ms", bench::median(stat_ratio), 1.1);
  bench::goal_line("exists round trip, pool vs main thread", bench::median(exists),
                   bench::median(main_thread) + exists_direct, "main", "ms", bench::median(exists_ratio), 1.1);
  return 0;
}
