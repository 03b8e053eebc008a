// The jobs' error reply and the tail of what a program printed.
#include "jobs.hpp"
#include "json.hpp"
#include "text.hpp"

namespace orvane::atelier {

std::string job_error(std::string_view message) {
  return base::json_text(base::json{{"error", std::string(message)}, {"ok", false}});
}

std::string output_tail(std::string_view text) { return base::last_chars(base::trim_white_space(text), 2000); }

}  // namespace orvane::atelier
