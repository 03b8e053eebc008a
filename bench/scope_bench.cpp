// hold_path with 10,000 granted folders: time per check over real paths
// (existing files, files not written yet, paths outside), each resolved
// into descriptors and confined as a page's path is.
// Goal: under 10 microseconds.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "confine_paths.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times hold_path on three kinds of path against a scope of 10,000 granted folders, prints the
// mean per check overall and per kind, and exits 1 only when no check at all was allowed.
int main() {
  std::string tmpl = (fs::temp_directory_path() / "ov-bench-scope-XXXXXX").string();
  // The temporary folder is resolved once, so the folders granted and the paths checked below
  // share one resolved spelling.
  fs::path dir = fs::canonical(::mkdtemp(tmpl.data()));
  orvane::confine::FileScope scope(false);
  (void)scope.scope_forbid_file((dir / ".persisted-scope").string());
  for (int i = 0; i < 10000; ++i) {
    // i % 100 spreads the folders over 100 user folders of 100 each; i = 1234 gives
    // users/u34/Folder 1234.
    fs::path folder = dir / "users" / ("u" + std::to_string(i % 100)) / ("Folder " + std::to_string(i));
    fs::create_directories(folder);
    // Only folders 0, 1000, …, 9000 get a doc.txt, and these are the ten that the sample loop
    // below picks.
    if (i % 1000 == 0) std::ofstream(folder / "doc.txt") << "x";
    (void)scope.scope_add_folder(folder.string(), i % 2 == 0);
  }
  struct Kind {
    const char* what;
    std::vector<std::string> paths;
    double us = 0;
  } kinds[] = {{"existing file inside", {}}, {"file not written yet", {}}, {"path outside", {}}};
  // Ten samples per kind; the outside kind repeats the same path ten times, so each kind has an
  // equal count of checks.
  for (int i = 0; i < 10000; i += 1000) {
    fs::path folder = dir / "users" / ("u" + std::to_string(i % 100)) / ("Folder " + std::to_string(i));
    kinds[0].paths.push_back((folder / "doc.txt").string());
    kinds[1].paths.push_back((folder / "new" / "x.pdf").string());
    kinds[2].paths.push_back((dir / "users" / "elsewhere.txt").string());
  }
  const int rounds = 2000;
  std::size_t allowed = 0;
  double total = 0;
  std::size_t checks = 0;
  for (auto& kind : kinds) {
    auto t0 = Clock::now();
    for (int r = 0; r < rounds; ++r)
      for (const auto& p : kind.paths) allowed += orvane::confine::hold_path(scope, p).has_value();
    auto t1 = Clock::now();
    double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    // Each kind makes 2000 × 10 = 20,000 checks, so its time is divided by that count.
    kind.us = us / (rounds * kind.paths.size());
    total += us;
    checks += rounds * kind.paths.size();
  }
  // Each kind has the same number of checks, so this overall mean is also the mean of the three
  // per-kind figures.
  double per_check = total / checks;
  fs::remove_all(dir);
  std::printf("hold_path with 10,000 granted folders (%zu patterns): %.2f us per check (goal: under 10 us) %s\n",
              scope.allowed_patterns().size(), per_check, per_check < 10 ? "met" : "MISSED");
  for (const auto& kind : kinds)
    std::printf("  %s: %.2f us (goal: under 10 us) %s\n", kind.what, kind.us, kind.us < 10 ? "met" : "MISSED");
  // Allowed checks come only from the inside kinds; a count of zero means no path was held and the
  // run fails.
  return allowed > 0 ? 0 : 1;
}
