// The install job: runs a catalogued tool's install command line for this
// system under the administrator prompt and reports how it went.
#include <array>
#include <chrono>

#include "catalog.hpp"
#include "child.hpp"
#include "jobs.hpp"
#include "json.hpp"
#include "text.hpp"

namespace orvane::atelier {
namespace {

// The whole install run may last fifteen minutes before it ends as "timeout".
constexpr int kInstallTimeoutSeconds = 900;
// The first word of the catalogue's Linux line must be exactly one of these, so the catalogue
// cannot start any other program.
constexpr std::array<std::string_view, 4> kInstallers = {"pkexec", "brew", "winget", "xcode-select"};

}  // namespace

std::string install_job(std::string_view args) {
  // Unparsable arguments become null, which fails the object check below and answers "no program
  // named".
  json request = base::parse_json(args).value_or(json(nullptr));
  if (!request.is_object() || !request.contains("id") || !request.at("id").is_string())
    return job_error("no program named");

  auto candidate = find_candidate(request.at("id").get<std::string>());
  if (!candidate || !candidate->is_object()) return job_error("no install for this system");
  std::vector<std::string> line;
  auto run = candidate->find("run");
  if (run != candidate->end() && run->is_object()) {
    auto linux_line = run->find("linux");
    if (linux_line != run->end() && linux_line->is_array()) {
      std::size_t index = 0;
      while (auto word = next_string_item(&*linux_line, index)) line.push_back(std::move(*word));
    }
  }
  if (line.empty()) return job_error("no install for this system");

  bool known = false;
  // An exact comparison of the first word, so a path such as "/usr/bin/pkexec" is not accepted.
  for (auto installer : kInstallers) known = known || line.front() == installer;
  if (!known) return job_error("not an installer");

  auto installer = find_program(line.front());
  if (!installer) return job_error("installer missing on this computer");

  const auto start = std::chrono::steady_clock::now();
  RunOptions options;
  // The found program's path stands in for the first word; the remaining words are passed as its
  // arguments, unchanged.
  auto output =
      run_program(*installer, std::vector<std::string>(line.begin() + 1, line.end()), kInstallTimeoutSeconds, options);
  if (!output) return job_error(output.error());
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto duration_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

  // Standard error is shown unless it is blank, else standard output; "ok" holds only for exit
  // code 0, so a run ended by a signal (code -1) is reported as failed.
  const std::string& shown = base::is_blank(output->err) ? output->out : output->err;
  return base::json_text(json{
      {"code", output->code}, {"duration_ms", duration_ms}, {"ok", output->code == 0}, {"output", output_tail(shown)}});
}

}  // namespace orvane::atelier
