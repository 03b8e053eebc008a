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
  // A NUL byte would leave the system only the text before it.
  if (path.empty() || path.find('\0') != std::string::npos) return std::unexpected(job_error(missing));
  const auto fits = [wanted](const struct stat& st) { return wanted == Entry::any || S_ISDIR(st.st_mode); };
  auto held = hold(path, confine::LastLink::follow);
  struct stat st {};
  if (!held) {
    // What is not there is missing even where the scope would not let it
    // be reached.
    if (::stat(path.c_str(), &st) != 0) {
      if (base::out_of_descriptors(errno)) return std::unexpected(job_error(base::system_error_text(errno)));
      return std::unexpected(job_error(missing));
    }
    if (!fits(st)) return std::unexpected(job_error(missing));
    return std::unexpected(job_error("outside the folders you opened"));
  }
  if (held->object.get() < 0) {
    if (base::out_of_descriptors(held->error)) return std::unexpected(job_error(base::system_error_text(held->error)));
    return std::unexpected(job_error(missing));
  }
  if (::fstat(held->object.get(), &st) != 0 || !fits(st)) return std::unexpected(job_error(missing));
  return std::move(*held);
}

}  // namespace orvane::atelier
