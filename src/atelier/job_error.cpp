#include "base.hpp"
#include "jobs.hpp"

namespace orvane::atelier {

std::string job_error(std::string_view message) {
  return base::json_text(base::json{{"error", std::string(message)}, {"ok", false}});
}

std::string output_tail(std::string_view text) { return base::last_chars(base::trim_white_space(text), 2000); }

std::optional<std::string> path_refusal(const PathCheck& allowed, const std::string& path) {
  const auto answer = allowed(path);
  if (!answer) return job_error(base::system_error_text(answer.error()));
  if (!*answer) return job_error("outside the folders you opened");
  return std::nullopt;
}

}  // namespace orvane::atelier
