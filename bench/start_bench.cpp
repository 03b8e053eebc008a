// Starting /bin/true and reaping it with the program's starter, against
// posix_spawn of the same program. Both run under the raised open-file
// limit, as in the program, so the starter's child also sets the limit
// back. Goal: median ratio at most 1.2.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_util.hpp"
#include "descriptor_limit.hpp"
#include "start.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPairs = 2000;

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

template <typename Start>
double micros(Start&& start) {
  const auto began = Clock::now();
  reap(start());
  return std::chrono::duration<double, std::micro>(Clock::now() - began).count();
}

}  // namespace

int main() {
  orvane::base::raise_descriptor_limit();
  orvane::base::StartSpec spec;
  spec.argv = {"/bin/true"};
  spec.fds = orvane::base::inherited_standard_streams();
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  auto with_starter = [&] {
    auto pid = orvane::base::start_program(spec);
    if (!pid) std::abort();
    return *pid;
  };
  auto with_posix_spawn = [&] {
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) std::abort();
    return pid;
  };

  std::vector<double> ours, theirs;
  for (int pair = 0; pair < kPairs; ++pair) {
    orvane::bench::in_turn(
        pair, [&] { ours.push_back(micros(with_starter)); }, [&] { theirs.push_back(micros(with_posix_spawn)); });
  }
  const double a = orvane::bench::median(ours), b = orvane::bench::median(theirs);
  orvane::bench::goal_line("start and reap /bin/true (median)", a, b, "spawn", "us", a / b, 1.2);
  return 0;
}
