// The lifetime of the handles a page opens: they end with the page, and a
// window holds a bounded number of them.
#include <sys/resource.h>

#include <chrono>

#include "eventually.hpp"
#include "fs/fs.hpp"
#include "fs/internal.hpp"
#include "fs/test_support.hpp"

namespace orvane::shell {
namespace {

using testing::call;
using testing::os_error;
using testing::read_text;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

class FsHandles : public testing::FsOpenFolderTest {
 protected:
  FsHandles() { testing::write_text(file, ""); }
  void replace_page() { handle.services->pages->page_replaced(); }

  std::string file = dir + "/f.txt";
};

TEST_F(FsHandles, AReplacedPageLeavesNoDescriptorBehind) {
  const std::size_t level = open_descriptors();
  for (int page = 0; page < 4; ++page) {
    for (int i = 0; i < 500; ++i) {
      // As the page library streams a file: open, write, and a close that
      // the site is not allowed to make.
      auto rid = open(dir + "/s" + std::to_string(i), json{{"write", true}, {"create", true}, {"truncate", true}});
      ASSERT_TRUE(rid.ok()) << rid.text();
      ASSERT_EQ(write_handle(rid.value(), json{'a' + page}).text(), "1");
    }
    EXPECT_GE(open_descriptors(), level + 500);
    replace_page();
    // Closed on the blocking pool, off the thread that replaced the page.
    EXPECT_TRUE(ov_test::eventually([&] { return open_descriptors() == level; }, std::chrono::seconds(30)))
        << "page " << page << ": " << open_descriptors() << " open, " << level << " before";
  }
  EXPECT_EQ(read_text(dir + "/s499"), "d");
}

TEST_F(FsHandles, HandlesOfAReplacedPageAreInvalid) {
  auto rid = open(file, json{{"write", true}});
  ASSERT_TRUE(rid.ok()) << rid.text();
  replace_page();
  EXPECT_EQ(write_handle(rid.value(), json{1}).text(), "The resource id " + rid.value().dump() + " is invalid.");
  EXPECT_EQ(read_text(file), "");
}

TEST_F(FsHandles, AWindowHoldsAtMostTheCap) {
  ASSERT_GT(fs::HandleTable::cap(), 0u);
  for (std::size_t i = 0; i < fs::HandleTable::cap(); ++i) ASSERT_TRUE(open(file).ok()) << i;
  const std::string refusal = " with error: " + os_error(EMFILE);
  EXPECT_EQ(open(file).text(), "failed to open file at path: " + file + refusal);
  // No file is made for an open that cannot be held.
  EXPECT_EQ(open(dir + "/new", json{{"write", true}, {"create", true}}).text(),
            "failed to open file at path: " + dir + "/new" + refusal);
  EXPECT_FALSE(std::filesystem::exists(dir + "/new"));
  replace_page();
  EXPECT_TRUE(open(file).ok());
}

TEST(HandleTable, RefusesBeyondTheBoundAndClosesTheDescriptor) {
  fs::HandleTable table;
  for (std::size_t i = 0; i < fs::HandleTable::cap(); ++i)
    ASSERT_TRUE(table.add(open("/dev/null", O_RDONLY | O_CLOEXEC), table.page()));
  int extra = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(table.add(extra, table.page()), std::unexpected(EMFILE));
  EXPECT_EQ(fcntl(extra, F_GETFD), -1);  // closed
  table.close_all();
  EXPECT_EQ(table.size(), 0u);
}

TEST(HandleTable, CapLeavesTheProgramItsReserveUnderItsLimit) {
  struct Case {
    std::uint64_t limit;
    std::size_t cap;
  };
  for (auto [limit, cap] : {Case{0, 0}, Case{256, 0}, Case{512, 0}, Case{513, 1}, Case{1024, 512}, Case{1535, 1023},
                            Case{1536, 1024}, Case{524288, 1024}, Case{RLIM_INFINITY, 1024}}) {
    EXPECT_EQ(fs::HandleTable::cap_for(limit), cap) << limit;
    EXPECT_TRUE(cap == 0 || limit - cap >= 256) << limit;
  }
}

}  // namespace
}  // namespace orvane::shell
