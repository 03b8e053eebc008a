// The open job: opens a file or folder of the opened folders with the
// desktop's default application or a catalogued tool, without waiting.
#include <fcntl.h>

#include "catalog.hpp"
#include "jobs.hpp"
#include "json.hpp"
#include "start.hpp"
#include "text.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {
namespace {

// The request's `path`, held where it leads; the error is the job's reply.
std::expected<confine::HeldPath, std::string> open_path_arg(const json& request, const confine::FileScope& scope) {
  if (!request.is_object()) return std::unexpected(job_error("no such file"));
  auto path = request.find("path");
  if (path == request.end() || !path->is_string()) return std::unexpected(job_error("no such file"));
  return hold_existing(scope, path->get_ref<const std::string&>(), "no such file");
}

// Starts `program path` with all three streams on the null device; the
// started program is reaped by a detached thread waiting on its pid.
std::expected<void, std::string> start_detached(const std::string& program, const std::string& path, bool search_path) {
  auto null_in = base::open_null(O_RDONLY);
  if (!null_in) return std::unexpected(base::system_error_text(null_in.error()));
  auto null_out = base::open_null(O_WRONLY);
  if (!null_out) return std::unexpected(base::system_error_text(null_out.error()));
  base::StartSpec spec;
  spec.argv = {program, path};
  // The default opener is looked up on the search path by the start
  // itself; a catalogued tool is started by the path it was found at.
  spec.search_path = search_path;
  spec.fds = {null_in->get(), null_out->get(), null_out->get()};
  auto pid = base::start_program(spec);
  if (!pid) return std::unexpected(base::system_error_text(pid.error()));
  reap_in_background(*pid);
  return {};
}

}  // namespace

std::string open_job(std::string_view args, const confine::FileScope& scope) {
  json request = base::parse_json(args).value_or(json(nullptr));
  auto path = open_path_arg(request, scope);
  if (!path) return path.error();

  std::string program = "xdg-open";
  bool search_path = true;
  auto app = request.find("app");
  if (app != request.end() && app->is_string()) {
    auto candidate = find_candidate(app->get_ref<const std::string&>());
    if (!candidate) return job_error("program not found");
    auto name = candidate_bin_name(*candidate);
    if (!name) return job_error("program not found");
    auto found = find_program(*name);
    if (!found) return job_error("program not found");
    program = *found;
    search_path = false;
  }

  auto started = start_detached(program, path->real, search_path);
  if (!started) return job_error(started.error());
  return base::json_text(json{{"ok", true}});
}

}  // namespace orvane::atelier
