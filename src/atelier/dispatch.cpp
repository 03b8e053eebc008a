// The single entry into the atelier's jobs.
#include "jobs.hpp"

namespace orvane::atelier {
namespace {

std::string run_kind(std::string_view kind, std::string_view args, const PathCheck& allowed) {
  if (kind == "open") return open_job(args, allowed);
  if (kind == "detect") return detect_job(args);
  if (kind == "install") return install_job(args);
  if (kind == "convert") return convert_job(args, allowed);
  if (kind == "download") return download_job(args, allowed);
  return job_error("unknown job");
}

}  // namespace

std::string dispatch_job(std::string_view kind, std::string_view args, bool relayed, const PathCheck& allowed) {
  if (relayed && kind != "detect" && kind != "convert" && kind != "download")
    return job_error("confirm on the computer");
  try {
    return run_kind(kind, args, allowed);
  } catch (...) {
    // A job that ends abnormally gets the frame's answer.
    return job_error("job failed");
  }
}

}  // namespace orvane::atelier
