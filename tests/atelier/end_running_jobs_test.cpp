// The end of the running jobs: the converters it kills are gone, reaped
// by their jobs, when it returns; and it is bounded: a private folder
// whose removal hangs, as on a network share whose server is gone, does
// not hold the program's end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "atelier.hpp"
#include "jobs.hpp"
#include "running_jobs.hpp"
#include "support.hpp"
#include "temp_dir.hpp"
#ifdef OV_E2E_BLOCKING_FS
#include "blocking_mount.hpp"
#endif

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The end kills the converters' groups and waits for them to be gone; the
// jobs that ran them must be able to reap them meanwhile.
TEST(EndRunningJobs, ReturnsWithTheConvertersItEndedReaped) {
  ov_test::TempDir dir;
  const std::string pidfile = (dir / "converter.pid").string();
  ov_test::write_script(dir / "converter", "echo $$ > " + pidfile + "\nexec sleep 60");
  EXPECT_EXIT(
      {
        alarm(20);
        std::thread job([&] {
          RunOptions options;
          options.ends_with_program = true;
          (void)run_program((dir / "converter").string(), {}, 60, options);
        });
        const auto pid_text = ov_test::wait_for_line(pidfile);
        if (!pid_text) _exit(2);
        const pid_t group = std::stoi(*pid_text);
        end_running_jobs();
        const bool gone = ::kill(-group, 0) != 0 && errno == ESRCH;
        job.join();
        _exit(gone ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

#ifdef OV_E2E_BLOCKING_FS

TEST(EndRunningJobs, ReturnsWhileAFolderRemovalHangs) {
  ov_test::TempDir dir;
  e2e::BlockingMount share((dir / "share").string());
  if (!share.mounted()) GTEST_SKIP() << "the FUSE mount could not be made here (" << share.path() << ")";
  fs::create_directory(dir / "held");
  // In a child of its own, since the end is for good: a folder held as the
  // entry "held" of the hung mount, whose removal waits there once its
  // content is gone. The child is killed if the end does not come back.
  EXPECT_EXIT(
      {
        alarm(10);
        const int parent = open(share.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int folder = open((dir / "held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const auto held = make_held_folder(parent, [&]() -> std::expected<HeldFolderName, int> {
          return HeldFolderName{folder, "held"};
        });
        if (parent < 0 || !held) _exit(2);
        end_running_jobs();
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(share.next_event(5s), "lookup held");  // the removal did wait on the mount
}

#endif

}  // namespace
}  // namespace orvane::atelier
