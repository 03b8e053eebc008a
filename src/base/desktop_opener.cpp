#include "desktop_opener.hpp"

#include "child.hpp"

namespace orvane::base {

std::expected<void, int> open_on_desktop(const std::string& target) {
  return start_unwaited({"xdg-open", target}, true);
}

}  // namespace orvane::base
