// Starting /bin/true with the program's starter, against posix_spawn of
// the same program, from one thread and from eight threads at once, each
// thread starting it 300 times in a round. The figure is the median time
// of one start (the call, until it returns the child's pid); every child
// is reaped outside the timing. Both run under the raised open-file limit,
// as in the program, so the starter's child also sets the limit back.
// Rounds of the two sides alternate. Goal: median ratio at most 1.2.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "descriptor_limit.hpp"
#include "start.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStartsPerThread = 300;
constexpr int kRounds = 2;

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

// One round: `threads` threads, released together, each starting and
// reaping the program kStartsPerThread times; the time of every start is
// appended to `times`, in microseconds.
template <typename Start>
void round_of(int threads, Start start, std::vector<double>& times) {
  std::vector<std::vector<double>> each(static_cast<std::size_t>(threads));
  std::latch ready(threads);
  std::vector<std::thread> workers;
  for (auto& mine : each) {
    workers.emplace_back([&ready, &mine, start] {
      mine.reserve(kStartsPerThread);
      ready.arrive_and_wait();
      for (int i = 0; i < kStartsPerThread; ++i) {
        const auto began = Clock::now();
        const pid_t pid = start();
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
        reap(pid);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (const auto& mine : each) times.insert(times.end(), mine.begin(), mine.end());
}

}  // namespace

int main() {
  orvane::base::raise_descriptor_limit();
  orvane::base::StartSpec spec;
  spec.argv = {"/bin/true"};
  spec.fds = orvane::base::inherited_standard_streams();
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  auto with_starter = [&spec] {
    auto pid = orvane::base::start_program(spec);
    if (!pid) std::abort();
    return *pid;
  };
  auto with_posix_spawn = [argv] {
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) std::abort();
    return pid;
  };

  for (const int threads : {1, 8}) {
    std::vector<double> ours, theirs;
    for (int round = 0; round < kRounds; ++round) {
      orvane::bench::in_turn(
          round, [&] { round_of(threads, with_starter, ours); }, [&] { round_of(threads, with_posix_spawn, theirs); });
    }
    const double a = orvane::bench::median(ours), b = orvane::bench::median(theirs);
    const std::string what = "start /bin/true, " + std::to_string(threads) + " thread" + (threads > 1 ? "s" : "");
    orvane::bench::goal_line((what + " (median)").c_str(), a, b, "spawn", "us", a / b, 1.2);
  }
  return 0;
}
