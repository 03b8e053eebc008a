// Running a program that the atelier waits for, through base's runner:
// null input, both output streams captured, a time-out after which its
// whole process group is killed.
//
// The child is started in a process group of its own, so the kill at the
// time-out reaches whatever it started too.
//
// A child that ends with the program is also guarded (base::GroupGuard):
// killed with SIGKILL, the program cannot end the group itself, and the
// parent-death signal reaches the child only, not what the child started
// (LibreOffice's office process). The guard is started first and is told
// the group by the child itself, before its exec, so no moment of the run
// is unguarded. The group is also kept for end_running_jobs from its
// start until the run is over, before the child is reaped: until then the
// child's pid, the group's number, is still ours.
#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <chrono>

#include "child.hpp"
#include "jobs.hpp"
#include "running_jobs.hpp"
#include "start.hpp"
#include "text.hpp"
#include "unique_fd.hpp"

namespace orvane::atelier {

std::expected<ProgramOutput, std::string> run_program(const std::string& program, const std::vector<std::string>& args,
                                                      int timeout_seconds, const RunOptions& options) {
  auto null_in = base::open_null(O_RDONLY);
  if (!null_in) return std::unexpected(base::system_error_text(null_in.error()));
  base::StartSpec spec;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // Nothing but the three standard streams and the caller's extra
  // descriptors reaches the child, whatever another part of the program
  // left open without close-on-exec. The runner puts its pipes on 1 and 2.
  spec.fds = {null_in->get(), -1, -1};
  spec.fds.insert(spec.fds.end(), options.extra_fds.begin(), options.extra_fds.end());
  spec.env = options.env;
  spec.new_process_group = true;
  spec.working_folder = options.working_folder;
  spec.own_network = options.own_network;
  spec.landlock_ruleset = options.landlock_ruleset;
  spec.address_space_limit = options.address_space_limit;

  base::ChildOptions run;
  run.kept_tail = base::kKeptOutputBytes;
  if (options.ends_with_program) {
    spec.parent_death_signal = SIGKILL;
    run.guarded = true;
    run.start = [](const base::StartSpec& held) { return start_held_child([&] { return base::start_program(held); }); };
    run.before_reap = forget_child;
  }
  auto child = base::Child::start(std::move(spec), std::move(run));
  if (!child) return std::unexpected(base::system_error_text(child.error()));
  null_in->reset();

  auto ended = child->wait(std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds));
  if (!ended)
    return std::unexpected(ended.error() == ETIMEDOUT ? std::string("timeout")
                                                      : base::system_error_text(ended.error()));
  return ProgramOutput{base::lossy_utf8(ended->out), base::lossy_utf8(ended->err), ended->exit_code};
}

}  // namespace orvane::atelier
