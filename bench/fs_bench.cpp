// stat of a file inside an opened folder: the command's work (resolving,
// confining and the status through the descriptor, and the reply's text),
// called directly, beside a plain stat() of the same file in the same run.
// Goal: the work costs at most 1.5 times the plain stat(). Also shown: the
// whole command through the plugin, its work on the blocking pool in the
// window's queue, up to its reply (bench_fs_round_trip weighs that hop
// within the page's round trip).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "fs/internal.hpp"
#include "shell.hpp"

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orvane::shell;
namespace fs = orvane::shell::fs;

namespace {

constexpr int kCalls = 20000;
constexpr int kRounds = 7;

// Median over rounds of the time per call, in microseconds.
template <typename F>
double per_call_us(F&& once) {
  std::vector<double> rounds;
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) once();
    rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kCalls);
  }
  std::ranges::sort(rounds);
  return rounds[rounds.size() / 2];
}

}  // namespace

int main() {
  std::string tmpl = (stdfs::temp_directory_path() / "ov-bench-fs-XXXXXX").string();
  stdfs::path dir = stdfs::canonical(::mkdtemp(tmpl.data()));
  stdfs::path folder = dir / "home" / "u" / "Documents";
  stdfs::create_directories(folder);
  const std::string file = (folder / "report.txt").string();
  std::ofstream(file) << "report";

  ShellHandle handle;
  handle.services = std::make_shared<ShellServices>();
  handle.services->scope = create_file_scope(false);
  (void)handle.scope()->scope_add_folder(folder.string(), true);
  PluginHandler plugin = make_fs_plugin(handle);

  std::size_t failures = 0;
  const json args{{"path", file}};
  std::mutex lock;
  std::condition_variable answered;
  auto command = [&] {
    bool done = false;
    Invocation call;
    call.command = "stat";
    call.body = args;
    call.reply = [&](BridgeReply r) {
      std::lock_guard guard(lock);
      failures += r.kind == BridgeReply::Kind::failure;
      done = true;
      answered.notify_one();
    };
    plugin(call);
    std::unique_lock guard(lock);
    answered.wait(guard, [&] { return done; });
  };
  auto direct = [&] {
    auto held = fs::resolve_command_path(fs::PathArgument{false, file, true}, std::nullopt, handle.scope());
    if (!held) {
      ++failures;
      return;
    }
    auto status = fs::stat_path(*held);
    failures += !status || status->dump().empty();
  };
  auto plain = [&] {
    struct stat st {};
    failures += stat(file.c_str(), &st) != 0;
  };

  for (int i = 0; i < 2000; ++i) command(), direct(), plain();  // warm-up
  const double plain_us = per_call_us(plain);
  const double direct_us = per_call_us(direct);
  const double command_us = per_call_us(command);
  stdfs::remove_all(dir);
  if (failures) {
    std::fprintf(stderr, "fs bench: %zu calls failed\n", failures);
    return 1;
  }
  const double ratio = direct_us / plain_us;
  std::printf("stat's work called directly: %.2f us, plain stat(): %.2f us, ratio %.2f (goal: at most 1.50) %s\n",
              direct_us, plain_us, ratio, ratio <= 1.5 ? "met" : "MISSED");
  std::printf("  the whole command through the pool, up to its reply: %.2f us\n", command_us);
  return 0;
}
