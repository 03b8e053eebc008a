#include <sys/stat.h>

#include <cerrno>

#include "base.hpp"
#include "descriptor_limit.hpp"
#include "jobs.hpp"

namespace orvane::atelier {

std::string job_error(std::string_view message) {
  return base::json_text(base::json{{"error", std::string(message)}, {"ok", false}});
}

std::string output_tail(std::string_view text) { return base::last_chars(base::trim_white_space(text), 2000); }

std::expected<confine::HeldPath, std::string> hold_existing(const PathHolder& hold, const std::string& path,
                                                            std::string_view missing, Entry wanted) {
  const auto fits = [wanted](unsigned type) { return wanted == Entry::any || type == S_IFDIR; };
  auto held = hold(path, confine::LastLink::follow);
  if (!held) {
    const confine::Refusal& why = held.error();
    if (base::out_of_descriptors(why.error)) return std::unexpected(job_error(base::system_error_text(why.error)));
    // What is not there is missing even where the scope would not let it
    // be reached.
    if (why.kind == confine::Refusal::Kind::missing || (why.type != 0 && !fits(why.type)))
      return std::unexpected(job_error(missing));
    return std::unexpected(job_error("outside the folders you opened"));
  }
  struct stat st {};
  if (held->object.get() < 0 || ::fstat(held->object.get(), &st) != 0 || !fits(st.st_mode & S_IFMT))
    return std::unexpected(job_error(missing));
  return std::move(*held);
}

}  // namespace orvane::atelier
