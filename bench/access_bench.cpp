// Time of one permission check against the resolved site capability.
// Goal: under 2 microseconds per check.
#include <chrono>
#include <cstdio>

#include "access/access.hpp"

using namespace orvane;

// Each call below is checked against a single site capability, so the time measured is that of a
// lookup in that capability.
int main() {
  shell::AccessAuthority authority(config::build_manifest_table(
      {"atelier_open", "atelier_detect", "atelier_install", "atelier_convert", "atelier_download", "atelier_relay"}));
  shell::CapabilityBuilder b("site");
  b.remote_url("https://app.orvane.example/*").local(false).window("main");
  for (const char* p :
       {"core:path:default", "dialog:allow-open", "fs:allow-exists", "fs:allow-stat", "fs:allow-read-dir",
        "fs:allow-read-file", "fs:allow-read-text-file", "fs:allow-mkdir", "fs:allow-write-file",
        "fs:allow-write-text-file", "fs:allow-remove", "allow-atelier-detect", "allow-atelier-install",
        "allow-atelier-open", "allow-atelier-convert", "allow-atelier-download", "allow-atelier-relay"})
    b.permission(p);
  // A capability the authority refuses ends the run with status 1 before any timing, since every
  // check after it would measure a refusal.
  if (!authority.register_capability(*b.build())) return 1;

  // Each call carries the verdict it must get. The last caller's origin lies outside the
  // remote_url pattern, so it must be refused even for a command the site may call.
  struct Call {
    const char* command;
    const char* caller;
    bool allowed;
  } calls[] = {
      {"atelier_detect", "https://app.orvane.example", true},
      {"plugin:fs|read_file", "https://app.orvane.example/chat?x=1", true},
      {"plugin:dialog|message", "https://app.orvane.example", false},
      {"atelier_detect", "https://evil.example", false},
  };
  // 200,000 rounds of the four calls come to 800,000 checks timed as one span.
  constexpr int kRounds = 200000;
  int mismatches = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i)
    for (const auto& c : calls)
      if (authority.check(c.command, "main", "main", c.caller).allowed != c.allowed) ++mismatches;
  // Whole span divided by the number of checks; for example, 0.8 s over 800,000 checks gives 1000
  // ns per check.
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
              (kRounds * std::size(calls));
  std::printf("permission check: %.0f ns per check (goal: under 2000 ns) %s%s\n", ns, ns < 2000 ? "met" : "MISSED",
              mismatches ? "  WRONG RESULTS" : "");
  // Only wrong verdicts fail the run; a missed time goal is printed but still exits 0.
  return mismatches ? 1 : 0;
}
