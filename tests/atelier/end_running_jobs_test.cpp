// The end of the running jobs is bounded: a private folder whose removal
// hangs, as on a network share whose server is gone, does not hold the
// program's end.
#ifdef OV_E2E_BLOCKING_FS
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "atelier.hpp"
#include "blocking_mount.hpp"
#include "running_jobs.hpp"
#include "temp_dir.hpp"

namespace orvane::atelier {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

}  // namespace
}  // namespace orvane::atelier
#endif
