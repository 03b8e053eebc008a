#include "atelier.hpp"
#include "base.hpp"

namespace orvane::atelier {

std::string job_error(std::string_view message) {
  return base::json_text(base::json{{"error", std::string(message)}, {"ok", false}});
}

}  // namespace orvane::atelier
