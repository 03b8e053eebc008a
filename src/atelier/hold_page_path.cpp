// Holding a page's path to an existing entry for a job, through the
// file-system scope, and saying why it was not held.
#include <sys/stat.h>

#include "descriptor_limit.hpp"
#include "jobs.hpp"
#include "text.hpp"

namespace orvane::atelier {

std::expected<confine::HeldPath, std::string> hold_existing(const confine::FileScope& scope, const std::string& path,
                                                            std::string_view missing, Entry wanted) {
  const auto fits = [wanted](unsigned type) { return wanted == Entry::any || type == S_IFDIR; };
  auto held = confine::hold_path(scope, path, confine::LastLink::follow, confine::Refusing::plainly);
  if (!held) {
    const confine::Refusal& why = held.error();
    if (base::out_of_descriptors(why.error)) return std::unexpected(base::system_error_text(why.error));
    // Only a text that names no entry at all is missing here: a path the
    // scope does not allow is refused alike whether or not anything stands
    // there, so that a page learns nothing of the files outside.
    if (why.kind == confine::Refusal::Kind::missing) return std::unexpected(std::string(missing));
    return std::unexpected(std::string(kOutsideFolders));
  }
  struct stat st {};
  if (held->object.get() < 0 || ::fstat(held->object.get(), &st) != 0 || !fits(st.st_mode & S_IFMT))
    return std::unexpected(std::string(missing));
  return std::move(*held);
}

}  // namespace orvane::atelier
