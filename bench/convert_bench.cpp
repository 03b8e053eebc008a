// A pandoc conversion through the convert job against pandoc run directly
// on the same file, and the job with its converter confined (Landlock, or
// whatever this computer offers) against the job unconfined, in pairs that
// alternate their order (A B, B A), in the same run; each figure is the
// median over the pairs.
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
#include "support.hpp"
#include "unconfined_converters.hpp"

// The current environment, passed to pandoc so it runs as it would from this process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Nine rounds with alternating order: rounds 0, 2, 4, 6 and 8 run the job first, and rounds 1, 3,
// 5 and 7 run pandoc first.
constexpr int kRounds = 9;
// The docx route reads the sources once, as pandoc alone does; what it
// adds (the check of what the document names, the confinement) stays
// within a fifth.
constexpr double kGoal = 1.2;

// Runs pandoc directly and waits for it. Returns true only if it exits normally with 0; a failed
// spawn or a signal gives false. The program is not searched on PATH, so it must be a path that
// names the file.
bool run_direct(const std::string& pandoc, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(pandoc.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, pandoc.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  // With no pandoc there is nothing to compare, so the bench exits 1.
  const auto pandoc = orvane::atelier::candidate_program("pandoc");
  if (!pandoc) {
    std::fprintf(stderr, "convert bench: pandoc is not installed\n");
    return 1;
  }
  std::string templ = (fs::temp_directory_path() / "ov-bench-convert-XXXXXX").string();
  if (!mkdtemp(templ.data())) return 1;
  // The canonical folder is used, so both sides are given the same resolved paths.
  const fs::path dir = fs::canonical(templ);
  {
    std::ofstream md(dir / "book.md");
    // 40 chapters of 20 paragraphs each plus a list, so the conversion takes long enough to time
    // in seconds.
    for (int chapter = 1; chapter <= 40; ++chapter) {
      md << "# Chapter " << chapter << "\n\n";
      for (int para = 0; para < 20; ++para) {
        md << "Some *text* with **weight**, a [link](https://example.org) and `code` in paragraph " << para << ".\n\n";
      }
      md << "- a\n- b\n- c\n\n";
    }
  }
  const std::string source = (dir / "book.md").string();
  // Passed to every job as the file access it may use.
  const auto all = ov_test::whole_file_system();

  std::vector<double> job_times, direct_times, ratios;
  for (int i = 0; i < kRounds; ++i) {
    // Each round writes its own output names, so neither side overwrites or reads back the other's
    // file.
    const std::string job_out = (dir / ("job" + std::to_string(i) + ".docx")).string();
    const std::string direct_out = (dir / ("direct" + std::to_string(i) + ".docx")).string();
    auto by_job = [&]() -> double {
      auto start = Clock::now();
      const std::string reply = orvane::atelier::dispatch_job(
          "convert", orvane::base::json_text({{"source", source}, {"output", job_out}, {"format", "docx"}}), false,
          all);
      // Only this exact reply counts as success; anything else ends the whole bench, because a
      // failed conversion would make its time meaningless.
      if (reply != "{\"ok\":true}") {
        std::fprintf(stderr, "convert bench: %s\n", reply.c_str());
        std::exit(1);
      }
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    auto directly = [&]() -> double {
      auto start = Clock::now();
      // The folder of the source is given as the resource path.
      if (!run_direct(*pandoc, {source, "-o", direct_out, "--resource-path=" + dir.string()})) {
        std::fprintf(stderr, "convert bench: pandoc failed\n");
        std::exit(1);
      }
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double a = 0, b = 0;
    orvane::bench::in_turn(
        i, [&] { a = by_job(); }, [&] { b = directly(); });
    job_times.push_back(a);
    direct_times.push_back(b);
    // Above 1 means the job was slower than pandoc alone in that round.
    ratios.push_back(a / b);
  }
  // Confined against unconfined, both through the job.
  std::vector<double> confined_times, unconfined_times, confined_ratios;
  for (int i = 0; i < kRounds; ++i) {
    auto by_job = [&](bool unconfined, const std::string& name) -> double {
      // Sets the converters' confinement before the clock starts, so the switch itself is not
      // timed.
      ov_test::run_converters_unconfined(unconfined);
      const std::string out = (dir / (name + std::to_string(i) + ".docx")).string();
      auto start = Clock::now();
      const std::string reply = orvane::atelier::dispatch_job(
          "convert", orvane::base::json_text({{"source", source}, {"output", out}, {"format", "docx"}}), false, all);
      // The time is taken before the reply is checked, so the check is outside the timed span.
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (reply != "{\"ok\":true}") {
        std::fprintf(stderr, "convert bench: %s\n", reply.c_str());
        std::exit(1);
      }
      return seconds;
    };
    double a = 0, b = 0;
    orvane::bench::in_turn(
        i, [&] { a = by_job(false, "confined"); }, [&] { b = by_job(true, "unconfined"); });
    confined_times.push_back(a);
    unconfined_times.push_back(b);
    confined_ratios.push_back(a / b);
  }
  // Confinement is turned back on after the last round, which may have left it off.
  ov_test::run_converters_unconfined(false);
  fs::remove_all(dir);
  using orvane::bench::median;
  // Medians are converted from seconds to ms for printing, while the ratio is the median of the
  // per-round ratios.
  orvane::bench::goal_line("pandoc md->docx", median(job_times) * 1000, median(direct_times) * 1000, "pandoc", "ms",
                           median(ratios), kGoal);
  orvane::bench::goal_line("confined md->docx", median(confined_times) * 1000, median(unconfined_times) * 1000,
                           "unconfined", "ms", median(confined_ratios), kGoal);
  return 0;
}
