// The open job: opens a file or folder of the opened folders with the
// desktop's default application or a catalogued tool, without waiting.
#include "catalog.hpp"
#include "child.hpp"
#include "desktop_opener.hpp"
#include "jobs.hpp"
#include "json.hpp"
#include "start.hpp"
#include "text.hpp"

namespace orvane::atelier {
namespace {

// The request's `path`, held where it leads; the error is the message the
// job answers with.
std::expected<confine::HeldPath, std::string> open_path_arg(const json& request, const confine::FileScope& scope) {
  if (!request.is_object()) return std::unexpected(std::string("no such file"));
  auto path = request.find("path");
  if (path == request.end() || !path->is_string()) return std::unexpected(std::string("no such file"));
  return hold_existing(scope, path->get_ref<const std::string&>(), "no such file");
}

}  // namespace

std::string open_job(std::string_view args, const confine::FileScope& scope) {
  json request = base::parse_json(args).value_or(json(nullptr));
  auto path = open_path_arg(request, scope);
  if (!path) return job_error(path.error());

  std::expected<void, int> started;
  auto app = request.find("app");
  if (app != request.end() && app->is_string()) {
    auto candidate = find_candidate(app->get_ref<const std::string&>());
    if (!candidate) return job_error("program not found");
    auto name = candidate_bin_name(*candidate);
    if (!name) return job_error("program not found");
    auto found = find_program(*name);
    if (!found) return job_error("program not found");
    // A catalogued tool is started by the path it was found at.
    started = base::start_unwaited({*found, path->real}, false);
  } else {
    started = base::open_on_desktop(path->real);
  }
  if (!started) return job_error(base::system_error_text(started.error()));
  return base::json_text(json{{"ok", true}});
}

}  // namespace orvane::atelier
