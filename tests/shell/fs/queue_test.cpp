// The window's queue of file commands: the order in which they start and
// answer, and the order the page relies on (a folder made, then a file
// written into it, without waiting in between).
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "eventually.hpp"
#include "fs/fs.hpp"
#include "fs/internal.hpp"
#include "fs/test_support.hpp"
#include "main_loop.hpp"
#include "threads.hpp"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;
using ov_test::eventually;
using Order = fs::CommandQueue::Order;

// Commands whose work waits until the test lets it end, and what started
// and answered so far. The work and the replies share the record, so a
// command that ends on a pool thread after its test has returned still
// finds it.
class Commands {
 public:
  // The work of command `i`: notes its start, waits for its release.
  std::function<BridgeReply()> work(int i) {
    return [state = state_, i] {
      std::unique_lock guard(state->lock);
      state->started.insert(i);
      state->changed.notify_all();
      state->changed.wait_for(guard, 20s, [&] { return state->released.contains(i); });
      return BridgeReply::ok_json(i);
    };
  }
  ReplyFn reply(int i) {
    return [state = state_, i](BridgeReply) {
      std::lock_guard guard(state->lock);
      state->answered.push_back(i);
      state->changed.notify_all();
    };
  }
  void release(int i) {
    std::lock_guard guard(state_->lock);
    state_->released.insert(i);
    state_->changed.notify_all();
  }
  // The commands started once `expected` have, and a moment more passed
  // for any other that would start with them.
  std::set<int> started_once(const std::set<int>& expected) {
    std::unique_lock guard(state_->lock);
    state_->changed.wait_for(guard, 20s, [&] { return std::ranges::includes(state_->started, expected); });
    guard.unlock();
    std::this_thread::sleep_for(50ms);
    guard.lock();
    return state_->started;
  }
  std::vector<int> answered() {
    std::lock_guard guard(state_->lock);
    return state_->answered;
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::set<int> started, released;
    std::vector<int> answered;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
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
    eventually([&] { return commands.answered().size() >= c.orders.size(); }, 20s);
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

TEST(CommandQueue, APageEndsWithItsCommandsThatHaveNotStarted) {
  auto queue = std::make_shared<fs::CommandQueue>();
  Commands commands;
  queue->run(Order::in_turn, commands.work(0), commands.reply(0));
  queue->run(Order::in_turn, commands.work(1), commands.reply(1));
  queue->run(Order::follows, commands.work(2), commands.reply(2));
  queue->answer(Order::in_turn, BridgeReply::ok_json(3), commands.reply(3));
  ASSERT_EQ(commands.started_once({0}), std::set<int>{0});
  queue->end_page();
  EXPECT_EQ(queue->queued(), 0u);

  // The next page's commands do not wait behind the one still running.
  queue->run(Order::in_turn, commands.work(4), commands.reply(4));
  queue->run(Order::in_turn, commands.work(5), commands.reply(5));
  EXPECT_EQ(commands.started_once({4}), (std::set<int>{0, 4}));
  commands.release(4);
  EXPECT_EQ(commands.started_once({5}), (std::set<int>{0, 4, 5}));
  commands.release(5);
  ASSERT_TRUE(eventually([&] { return commands.answered().size() == 2; }, 20s));

  // The old page's running command ends and answers as ever; the dropped
  // ones never start nor answer.
  commands.release(0);
  ASSERT_TRUE(eventually([&] { return commands.answered().size() == 3; }, 20s));
  EXPECT_EQ(commands.started_once({}), (std::set<int>{0, 4, 5}));
  EXPECT_EQ(commands.answered(), (std::vector<int>{4, 5, 0}));
  EXPECT_EQ(queue->queued(), 0u);
}

TEST(CommandQueue, APageThatQueuesTooManyIsRefusedAtOnce) {
  auto queue = std::make_shared<fs::CommandQueue>();
  Commands commands;
  std::atomic<int> answered{0};
  auto count = [&](BridgeReply) { ++answered; };
  queue->run(Order::in_turn, commands.work(0), commands.reply(0));
  for (std::size_t i = 1; i < fs::CommandQueue::kMostQueued; ++i)
    queue->answer(i % 2 ? Order::in_turn : Order::follows, BridgeReply::ok_json(nullptr), count);
  EXPECT_EQ(queue->queued(), fs::CommandQueue::kMostQueued);

  for (Order order : {Order::in_turn, Order::follows}) {
    std::optional<BridgeReply> refused;
    queue->run(order, commands.work(1), [&](BridgeReply r) { refused = std::move(r); });
    ASSERT_TRUE(refused) << "not refused at once";
    EXPECT_EQ(refused->kind, BridgeReply::Kind::failure);
    EXPECT_EQ(refused->error, testing::os_error(EAGAIN));
  }
  EXPECT_EQ(queue->queued(), fs::CommandQueue::kMostQueued);

  // Once the commands have answered, there is room again.
  commands.release(0);
  ASSERT_TRUE(eventually([&] { return answered == static_cast<int>(fs::CommandQueue::kMostQueued) - 1; }, 20s));
  EXPECT_EQ(queue->queued(), 0u);
  queue->run(Order::in_turn, commands.work(2), commands.reply(2));
  commands.release(2);
  ASSERT_TRUE(eventually([&] { return commands.answered().size() == 2; }, 20s));
  EXPECT_EQ(commands.started_once({}), (std::set<int>{0, 2}));

  // And a new page starts with an empty queue.
  queue->run(Order::in_turn, commands.work(3), commands.reply(3));
  for (std::size_t i = 1; i < fs::CommandQueue::kMostQueued; ++i)
    queue->answer(Order::in_turn, BridgeReply::ok_json(nullptr), count);
  queue->end_page();
  auto accepted = std::make_shared<std::promise<BridgeReply>>();
  queue->answer(Order::in_turn, BridgeReply::ok_json(true), [accepted](BridgeReply r) { accepted->set_value(r); });
  auto reply = accepted->get_future();
  ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(reply.get().text, "true");
  commands.release(3);
}

// The main thread's side of the transport: each reply is handed on through
// the main context, as the window's transports do, and noted in the order
// it gets there. The test's thread owns the context.
class MainSide {
 public:
  MainSide() { owned_ = g_main_context_acquire(g_main_context_default()); }
  ~MainSide() {
    if (owned_) g_main_context_release(g_main_context_default());
  }
  bool owned() const { return owned_; }

  ReplyFn reply(int i) {
    return [this, i](BridgeReply r) {
      const bool failed = r.kind == BridgeReply::Kind::failure;
      base::run_on_main([this, i, failed] { delivered_.emplace_back(i, failed); });
      ++posted_;
    };
  }
  int posted() const { return posted_; }
  void clear() { delivered_.clear(); }
  // What reached the main thread once `count` replies have, in order.
  std::vector<std::pair<int, bool>> delivered(std::size_t count) {
    ov_test::pump_until([&] { return delivered_.size() >= count; }, 20s);
    return delivered_;
  }

 private:
  bool owned_ = false;
  std::atomic<int> posted_{0};
  std::vector<std::pair<int, bool>> delivered_;  // call, and whether it failed
};

using FsReplyOrder = testing::FsOpenFolderTest;

// An argument error reaches the page in its turn, after the reply of the
// command sent before it, even when that reply is already on its way to
// the main thread as the malformed call arrives.
TEST_F(FsReplyOrder, AnArgumentErrorAnswersInItsTurn) {
  testing::write_text(dir + "/f.txt", "x");
  MainSide main;
  ASSERT_TRUE(main.owned());
  const std::string file = dir + "/f.txt";
  struct Malformed {
    const char* command;
    BridgeBody body;
    std::map<std::string, std::string> headers;
  };
  const Malformed cases[] = {
      {"exists", json::object(), {}},
      {"stat", json{{"path", 12345}}, {}},
      {"stat", json{{"path", "/a/../b"}}, {}},
      {"exists", json{{"path", file}, {"options", 5}}, {}},
      {"stat", json{{"path", file}, {"options", {{"baseDir", 99}}}}, {}},
      {"exists", Bytes{1, 2}, {}},
      {"mkdir", json{{"path", file}, {"options", {{"mode", "x"}}}}, {}},
      {"mkdir", json{{"path", file}, {"options", {{"recursive", 1}}}}, {}},
      {"remove", json{{"path", file}, {"options", {{"recursive", "yes"}}}}, {}},
      {"open", json{{"path", file}, {"options", {{"read", "yes"}}}}, {}},
      {"read_dir", json{{"path", 12345}}, {}},
      {"read_file", json::object(), {}},
      {"read_text_file", json{{"path", file}, {"options", {{"baseDir", "x"}}}}, {}},
      {"write", json{{"rid", "x"}, {"data", json::array()}}, {}},
      {"write", json{{"rid", 1}, {"data", {256}}}, {}},
      {"write_file", Bytes{1}, {}},
      {"write_text_file", Bytes{1}, {{"path", file}, {"options", "{"}}},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " +
                 (std::holds_alternative<json>(c.body) ? std::get<json>(c.body).dump() : "bytes"));
    const int before = main.posted();
    Invocation valid;
    valid.command = "exists";
    valid.body = json{{"path", file}};
    valid.reply = main.reply(0);
    ASSERT_TRUE(plugin(valid));
    // The valid call's reply is posted to the main thread, and its turn
    // has ended, before the malformed call arrives.
    ASSERT_TRUE(eventually([&] { return main.posted() == before + 1; }, 20s));
    std::this_thread::sleep_for(20ms);
    Invocation bad;
    bad.command = c.command;
    bad.body = c.body;
    bad.headers = c.headers;
    bad.reply = main.reply(1);
    ASSERT_TRUE(plugin(bad));
    auto delivered = main.delivered(2);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered, (std::vector<std::pair<int, bool>>{{0, false}, {1, true}}));
    main.clear();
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
