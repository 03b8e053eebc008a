// Placeholder until the downloader lands.
#include "jobs.hpp"

namespace orvane::atelier {

std::string download_job(std::string_view, const PathCheck&) { return job_error("download is not available yet"); }

}  // namespace orvane::atelier
