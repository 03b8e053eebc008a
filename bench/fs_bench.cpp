// stat of a file inside an opened folder through the file command's
// function, beside a plain stat() of the same file in the same run.
// Goal: the command costs at most 1.5 times the plain stat().
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
  auto command = [&] {
    Invocation call;
    call.command = "stat";
    call.body = args;
    call.reply = [&failures](BridgeReply r) { failures += r.kind == BridgeReply::Kind::failure; };
    plugin(call);
  };
  auto confined_status = [&] {
    auto held = fs::resolve_command_path(fs::PathArgument{false, file, true}, std::nullopt, handle.scope());
    struct statx sx {};
    failures += !held || statx(held->object.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0;
  };
  auto plain = [&] {
    struct stat st {};
    failures += stat(file.c_str(), &st) != 0;
  };

  for (int i = 0; i < 2000; ++i) command(), confined_status(), plain();  // warm-up
  const double plain_us = per_call_us(plain);
  const double command_us = per_call_us(command);
  const double confined_us = per_call_us(confined_status);
  stdfs::remove_all(dir);
  if (failures) {
    std::fprintf(stderr, "fs bench: %zu calls failed\n", failures);
    return 1;
  }
  const double ratio = command_us / plain_us;
  std::printf("stat through the command function: %.2f us, plain stat(): %.2f us, ratio %.2f (goal: at most 1.50) %s\n",
              command_us, plain_us, ratio, ratio <= 1.5 ? "met" : "MISSED");
  std::printf("  of which resolving, confining and the status through the descriptor: %.2f us (ratio %.2f)\n",
              confined_us, confined_us / plain_us);
  return 0;
}
