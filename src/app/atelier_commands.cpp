#include "atelier_commands.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "atelier.hpp"
#include "json.hpp"
#include "threads.hpp"

namespace orvane {
namespace {

// Each command is this prefix and the kind of job it runs; the relay's
// request names its job itself.
constexpr std::string_view kCommandPrefix = "atelier_";
constexpr std::string_view kRelay = "relay";

// The job a command runs: its kind, or kRelay; nullopt for a name that is
// none of the six.
std::optional<std::string_view> command_job(std::string_view command) {
  if (!command.starts_with(kCommandPrefix)) return std::nullopt;
  const std::string_view kind = command.substr(kCommandPrefix.size());
  if (kind != kRelay && !atelier::is_job_kind(kind)) return std::nullopt;
  return kind;
}

// Runs a job with the file commands' own scope, held for the job's whole
// run. A shell without a scope cannot run one: it answers "job failed",
// as for a job that ends abnormally.
std::string run_job(const shell::ShellHandle& handle, std::string_view kind, std::string_view args, bool relayed) {
  const std::shared_ptr<const confine::FileScope> scope = handle.services ? handle.services->scope : nullptr;
  if (!scope) return atelier::job_error("job failed");
  return atelier::dispatch_job(kind, args, relayed, *scope);
}

}  // namespace

std::vector<std::string> atelier_commands() {
  std::vector<std::string> commands;
  for (std::string_view kind : atelier::job_kinds())
    commands.push_back(std::string(kCommandPrefix) + std::string(kind));
  commands.push_back(std::string(kCommandPrefix) + std::string(kRelay));
  return commands;
}

std::string relay_job(std::string_view request, const shell::ShellHandle& handle) {
  auto parsed = base::parse_json(request);
  if (!parsed || !parsed->is_object()) return atelier::job_error("bad request");
  auto kind = parsed->find("kind");
  if (kind == parsed->end() || !kind->is_string()) return atelier::job_error("bad request");
  auto args = parsed->find("args");
  std::string job_args = base::json_text(args == parsed->end() ? base::json(nullptr) : *args);
  return run_job(handle, kind->get_ref<const std::string&>(), job_args, true);
}

bool start_atelier_command(const shell::ShellHandle& handle, std::string_view command, std::string request,
                           JobDone done) {
  const auto kind = command_job(command);
  if (!kind) return false;
  // dispatch_job answers a job that ends abnormally; the pool answers
  // when no thread can be started for it.
  base::answer_blocking(
      [kind = std::string(*kind), request = std::move(request), handle] {
        if (kind == kRelay) return relay_job(request, handle);
        return run_job(handle, kind, request, false);
      },
      [done = std::move(done)](std::expected<std::string, std::string> reply) {
        done(reply ? std::move(*reply) : atelier::job_error(reply.error()));
      });
  return true;
}

bool atelier_handler(const shell::ShellHandle& handle, shell::Invocation& call) {
  if (!command_job(call.command)) return false;
  auto request = shell::text_argument(call, "request");
  if (!request) {
    call.reply(shell::BridgeReply::fail_text(request.error()));
    return true;
  }
  shell::ReplyFn reply = call.reply;
  return start_atelier_command(handle, call.command, std::move(*request), [reply](std::string text) {
    reply(shell::BridgeReply::ok_json(base::json_string(text)));
  });
}

}  // namespace orvane
