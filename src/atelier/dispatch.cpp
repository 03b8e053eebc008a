// The single entry into the atelier's jobs.
#include <array>
#include <string>
#include <vector>

#include "jobs.hpp"

namespace orvane::atelier {
namespace {

struct Job {
  std::string_view kind;
  bool relayable;  // may run on the relay's word, without a confirmation on the computer
  std::string (*run)(std::string_view args, const confine::FileScope& scope);
};

using Scope = const confine::FileScope&;

constexpr std::array<Job, 5> kJobs = {{
    {"open", false, open_job},
    {"detect", true, [](std::string_view args, Scope) { return detect_job(args); }},
    {"install", false, [](std::string_view args, Scope) { return install_job(args); }},
    {"convert", true, convert_job},
    {"download", true, download_job},
}};

const Job* find_job(std::string_view kind) {
  for (const Job& job : kJobs)
    if (job.kind == kind) return &job;
  return nullptr;
}

}  // namespace

bool is_job_kind(std::string_view kind) { return find_job(kind) != nullptr; }

std::vector<std::string_view> job_kinds() {
  std::vector<std::string_view> kinds;
  for (const Job& job : kJobs) kinds.push_back(job.kind);
  return kinds;
}

std::string dispatch_job(std::string_view kind, std::string_view args, bool relayed, const confine::FileScope& scope) {
  const Job* job = find_job(kind);
  if (relayed && (job == nullptr || !job->relayable)) return job_error("confirm on the computer");
  if (job == nullptr) return job_error("unknown job");
  try {
    return job->run(args, scope);
  } catch (...) {
    // A job that ends abnormally gets the frame's answer.
    return job_error("job failed");
  }
}

}  // namespace orvane::atelier
