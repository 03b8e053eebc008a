// Placeholder until the document converter lands.
#include "jobs.hpp"

namespace orvane::atelier {

std::optional<ConvertRequest> parse_convert_request(std::string_view) { return std::nullopt; }
std::string convert_documents(std::string_view) { return job_error("conversion is not available yet"); }

}  // namespace orvane::atelier
