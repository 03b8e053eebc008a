#include "atelier_commands.hpp"

#include <array>
#include <memory>
#include <stdexcept>
#include <utility>

#include "atelier.hpp"
#include "base.hpp"

namespace orvane {
namespace {

atelier::PathCheck scope_check(const shell::ShellHandle& handle) {
  return [handle](const std::string& path) { return path_is_allowed(handle, path); };
}

using Command = void (*)(const shell::ShellHandle&, std::string, JobDone);

constexpr std::array<std::pair<std::string_view, Command>, 6> kCommands = {{
    {"atelier_detect", atelier_detect},
    {"atelier_install", atelier_install},
    {"atelier_open", atelier_open},
    {"atelier_convert", atelier_convert},
    {"atelier_download", atelier_download},
    {"atelier_relay", atelier_relay},
}};

}  // namespace

void start_job(std::function<std::string()> body, JobDone done, const JobStarter& start) {
  // The reply is made inside the work and handed over once, after it.
  auto reply = std::make_shared<std::string>();
  start(
      [body = std::move(body), reply] {
        try {
          *reply = body();
        } catch (...) {
          *reply = atelier::job_error("job failed");
        }
      },
      [reply, done = std::move(done)](std::optional<std::string> error) {
        done(error ? atelier::job_error(*error) : std::move(*reply));
      });
}

std::expected<bool, int> path_is_allowed(const shell::ShellHandle& handle, const std::string& path) {
  shell::FileScope* scope = handle.scope();
  if (!scope) throw std::logic_error("the file-system scope is not registered");
  return scope->scope_test(path);
}

void run_job(std::string kind, std::string request, const shell::ShellHandle& handle, JobDone done) {
  start_job([kind = std::move(kind), request = std::move(request),
             handle] { return atelier::dispatch_job(kind, request, false, scope_check(handle)); },
            std::move(done), base::spawn_finishing);
}

std::string relay_job(std::string_view request, const shell::ShellHandle& handle) {
  auto parsed = base::parse_json(request);
  if (!parsed || !parsed->is_object()) return atelier::job_error("bad request");
  auto kind = parsed->find("kind");
  if (kind == parsed->end() || !kind->is_string()) return atelier::job_error("bad request");
  auto args = parsed->find("args");
  std::string job_args = base::json_text(args == parsed->end() ? base::json(nullptr) : *args);
  return atelier::dispatch_job(kind->get_ref<const std::string&>(), job_args, true, scope_check(handle));
}

void atelier_detect(const shell::ShellHandle& handle, std::string request, JobDone done) {
  run_job("detect", std::move(request), handle, std::move(done));
}
void atelier_install(const shell::ShellHandle& handle, std::string request, JobDone done) {
  run_job("install", std::move(request), handle, std::move(done));
}
void atelier_open(const shell::ShellHandle& handle, std::string request, JobDone done) {
  run_job("open", std::move(request), handle, std::move(done));
}
void atelier_convert(const shell::ShellHandle& handle, std::string request, JobDone done) {
  run_job("convert", std::move(request), handle, std::move(done));
}
void atelier_download(const shell::ShellHandle& handle, std::string request, JobDone done) {
  run_job("download", std::move(request), handle, std::move(done));
}
void atelier_relay(const shell::ShellHandle& handle, std::string request, JobDone done) {
  start_job([request = std::move(request), handle] { return relay_job(request, handle); }, std::move(done),
            base::spawn_finishing);
}

bool atelier_handler(const shell::ShellHandle& handle, shell::Invocation& call) {
  for (const auto& [name, command] : kCommands) {
    if (call.command != name) continue;
    auto request = shell::text_argument(call, "request");
    if (!request) {
      call.reply(shell::BridgeReply::fail_text(request.error()));
      return true;
    }
    shell::ReplyFn reply = call.reply;
    command(handle, std::move(*request),
            [reply](std::string text) { reply(shell::BridgeReply::ok_json(base::json_string(text))); });
    return true;
  }
  return false;
}

}  // namespace orvane
