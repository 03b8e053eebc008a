// Launching the program, or the bare view, for the benchmarks' site: the
// start-up time (exec to the site's first request) and, a moment after the
// site's page has reported "loaded", the resident memory of the process
// tree.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench_util.hpp"
#include "program.hpp"
#include "site_server.hpp"

namespace orvane::bench {

struct Launch {
  std::unique_ptr<e2e::Program> program;  // runs until the launch goes
  double startup_ms = 0;
  long rss_kib = 0;
};

// Starts `exe` with `env` in `sandbox` (which must outlive the launch) and
// waits for the site of `server` to be asked for and to load; nullopt,
// after a line on standard error, when it is not.
inline std::optional<Launch> launch_to_site(e2e::SiteServer& server, const e2e::Sandbox& sandbox,
                                            const std::string& exe, std::map<std::string, std::string> env,
                                            std::chrono::milliseconds settle) {
  Launch out;
  const auto start = std::chrono::steady_clock::now();
  out.program = std::make_unique<e2e::Program>(exe, sandbox, std::move(env));
  if (!server.wait_for_get("/chat")) {
    std::fprintf(stderr, "no request for the site\n");
    return std::nullopt;
  }
  out.startup_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!server.report("loaded")) {
    std::fprintf(stderr, "the site did not load\n");
    return std::nullopt;
  }
  std::this_thread::sleep_for(settle);
  out.rss_kib = tree_rss_kib(out.program->pid());
  return out;
}

}  // namespace orvane::bench
