// The application's data folder.
#include "identity.hpp"
#include "scope/scope.hpp"

namespace orvane::shell {

std::optional<std::string> app_data_folder() {
  auto data = user_data_folder();
  if (!data) return std::nullopt;
  return join_path(*data, std::string(config::kIdentifier));
}

}  // namespace orvane::shell
