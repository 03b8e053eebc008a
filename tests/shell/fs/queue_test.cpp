// The window's queue of file commands: the order in which they start and
// answer, and the order the page relies on (a folder made, then a file
// written into it, without waiting in between).
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "fs/fs.hpp"
#include "fs/internal.hpp"
#include "fs/test_support.hpp"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;
using Order = fs::CommandQueue::Order;

// Commands whose work waits until the test lets it end, and what started
// and answered so far.
class Commands {
 public:
  // The work of command `i`: notes its start, waits for its release.
  std::function<BridgeReply()> work(int i) {
    return [this, i] {
      std::unique_lock guard(lock_);
      started_.insert(i);
      changed_.notify_all();
      changed_.wait_for(guard, 20s, [&] { return released_.contains(i); });
      return BridgeReply::ok_json(i);
    };
  }
  ReplyFn reply(int i) {
    return [this, i](BridgeReply) {
      std::lock_guard guard(lock_);
      answered_.push_back(i);
      changed_.notify_all();
    };
  }
  void release(int i) {
    std::lock_guard guard(lock_);
    released_.insert(i);
    changed_.notify_all();
  }
  // The commands started once `expected` have, and a moment more passed
  // for any other that would start with them.
  std::set<int> started_once(const std::set<int>& expected) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, 20s, [&] { return std::ranges::includes(started_, expected); });
    guard.unlock();
    std::this_thread::sleep_for(50ms);
    guard.lock();
    return started_;
  }
  std::vector<int> answered() {
    std::lock_guard guard(lock_);
    return answered_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::set<int> started_, released_;
  std::vector<int> answered_;
};

TEST(CommandQueue, CommandsStartInTheirTurn) {
  // 'T' takes its turn, 'F' follows, 'A' is an answer known at arrival
  // that follows. Each step ends one command and names those started then.
  struct Step {
    int ends;  // -1: none, the state right after arrival
    std::set<int> started;
  };
  struct Case {
    std::string orders;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"TF", {{-1, {0}}, {0, {0, 1}}}},
      {"FT", {{-1, {0, 1}}}},  // a command that follows holds nothing
      {"TTFFTF", {{-1, {0}}, {0, {0, 1}}, {1, {0, 1, 2, 3, 4}}, {4, {0, 1, 2, 3, 4, 5}}}},
      {"TAT", {{-1, {0}}, {0, {0, 2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orders);
    auto queue = std::make_shared<fs::CommandQueue>();
    Commands commands;
    std::set<int> answers;
    for (int i = 0; i < static_cast<int>(c.orders.size()); ++i) {
      const char kind = c.orders[i];
      if (kind == 'A') {
        answers.insert(i);
        queue->answer(Order::follows, BridgeReply::ok_json(i), commands.reply(i));
      } else {
        queue->run(kind == 'T' ? Order::in_turn : Order::follows, commands.work(i), commands.reply(i));
      }
    }
    for (const Step& step : c.steps) {
      if (step.ends >= 0) commands.release(step.ends);
      EXPECT_EQ(commands.started_once(step.started), step.started) << "after " << step.ends << " ended";
    }
    for (int i = 0; i < static_cast<int>(c.orders.size()); ++i) commands.release(i);
    for (int tries = 0; commands.answered().size() < c.orders.size() && tries < 2000; ++tries)
      std::this_thread::sleep_for(10ms);
    // An answer known at arrival still comes after the replies before it.
    auto answered = commands.answered();
    for (int a : answers) {
      auto at = std::ranges::find(answered, a);
      ASSERT_NE(at, answered.end());
      for (int before = 0; before < a; ++before) {
        if (c.orders[before] == 'T') {
          EXPECT_LT(std::ranges::find(answered, before), at) << before << " before " << a;
        }
      }
    }
    EXPECT_EQ(answered.size(), c.orders.size());
  }
}

class FsOrder : public testing::FsTwoFoldersTest {
 protected:
  void SetUp() override { open_folder(open_dir, true); }
};

// The page makes folders and writes a file into each at once, without
// waiting for the folder's reply: each write finds its folder.
TEST_F(FsOrder, AFileWrittenIntoAFolderJustMadeFindsIt) {
  constexpr int kPairs = 200;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> failures;
  int replies = 0;
  auto send = [&](const std::string& command, BridgeBody body, std::map<std::string, std::string> headers) {
    Invocation inv;
    inv.command = command;
    inv.body = std::move(body);
    inv.headers = std::move(headers);
    inv.reply = [&, command](BridgeReply r) {
      std::lock_guard guard(lock);
      if (r.kind == BridgeReply::Kind::failure) failures.push_back(command + ": " + r.error.dump());
      ++replies;
      changed.notify_all();
    };
    ASSERT_TRUE(plugin(inv));
  };
  for (int i = 0; i < kPairs; ++i) {
    const std::string folder = open_dir + "/d" + std::to_string(i);
    send("mkdir", json{{"path", folder}}, {});
    send("write_file", Bytes{'x'}, {{"path", folder + "/f.txt"}});
  }
  std::unique_lock guard(lock);
  ASSERT_TRUE(changed.wait_for(guard, 60s, [&] { return replies == 2 * kPairs; }));
  EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures.front());
  for (int i = 0; i < kPairs; ++i) EXPECT_EQ(testing::read_text(open_dir + "/d" + std::to_string(i) + "/f.txt"), "x");
}

}  // namespace
}  // namespace orvane::shell
