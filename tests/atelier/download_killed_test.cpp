// Downloads that never end: the downloading program is killed half way
// (ov_download_probe, killed with SIGKILL), against a server on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "download.hpp"
#include "eventually.hpp"
#include "http_test_server.hpp"
#include "json.hpp"
#include "part_file.hpp"
#include "support.hpp"

extern char** environ;

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;
using testing::TestHttpServer;

using ov_test::entries;

// Waits (20 s at most) until the process has written `bytes` or more into
// its file in the folder.
bool wait_writing(pid_t pid, const fs::path& folder, std::uintmax_t bytes) {
  return ov_test::eventually([&] { return ov_test::part_file_size(pid, folder).value_or(0) >= bytes; },
                             std::chrono::seconds(20));
}

class KilledDownload : public testing::ServedSuite {
 protected:
  void SetUp() override {
    ServedSuite::SetUp();
    if (HasFatalFailure()) return;
    folder_ = fs::canonical(temp_.path());
  }

  std::string request(std::string_view path_and_query) const {
    return base::json_text({{"dir", folder_.string()}, {"url", server_->url(path_and_query)}});
  }

  // Starts a download of a long, slow body in a process of its own and
  // kills it once 100 KB are written.
  void kill_half_way(bool named_part) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    if (named_part) env.emplace_back("OV_PROBE_PART=named");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string probe = OV_DOWNLOAD_PROBE, args = request("/half.bin?size=10000000&slow_ms=20");
    char* argv[] = {probe.data(), args.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
    const bool writing = wait_writing(pid, folder_, 100'000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(writing);
    ASSERT_TRUE(WIFSIGNALED(status));
  }

  ov_test::TempDir temp_;
  fs::path folder_;
};

TEST_F(KilledDownload, LeavesNothingInTheFolder) {
  kill_half_way(false);
  EXPECT_TRUE(entries(folder_).empty());
}

// Without unnamed files: the named part file stays, and the next download
// into the folder removes it, but neither the part file of a download
// still running nor any file not quite of that name (a user's
// ".orvane-3.part" included), nor a link.
TEST_F(KilledDownload, WithoutUnnamedFilesTheNextDownloadRemovesWhatItLeft) {
  kill_half_way(true);
  const auto left = entries(folder_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(is_part_name(left[0])) << left[0];
  // The user's own files that merely look alike, the names of earlier
  // versions' part files among them.
  const std::vector<std::string> unlike = {".orvane-3.part",
                                           ".orvane-17.part",
                                           ".orvane-download-0123456789abcdef.part.keep",
                                           ".orvane-download-0123456789abcde.part",
                                           ".orvane-download-0123456789ABCDEF.part",
                                           ".orvane-download-0123456789abcdefg.part"};
  for (const auto& name : unlike) ov_test::write_file(folder_ / name, "keep");
  const std::string link = ".orvane-download-link0123456789ab.part";
  ASSERT_TRUE(is_part_name(link));
  fs::create_symlink(folder_ / unlike[2], folder_ / link);

  const auto all = ov_test::whole_file_system();
  const DownloadOptions named{.unnamed_file = false};
  std::string live_reply;
  std::thread live([&] { live_reply = download_with(request("/live.txt?size=64000&slow_ms=100"), all, named); });
  const bool live_writing = wait_writing(getpid(), folder_, 1);
  const auto next = base::parse_json(download_with(request("/next.txt?size=5"), all, named));
  const auto during = entries(folder_);
  live.join();

  ASSERT_TRUE(live_writing);
  EXPECT_EQ((*next)["ok"], true) << *next;
  EXPECT_EQ(std::count(during.begin(), during.end(), left[0]), 0);
  EXPECT_EQ(std::count_if(during.begin(), during.end(), [](const auto& n) { return is_part_name(n); }), 2)
      << "the live one and the link";
  EXPECT_EQ((*base::parse_json(live_reply))["ok"], true) << live_reply;
  auto expected = unlike;
  expected.insert(expected.end(), {link, "live.txt", "next.txt"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(folder_), expected);
}

}  // namespace
}  // namespace orvane::atelier
