// The blocking pool: every piece of work is answered exactly once, by the
// work itself or by its failure callback, whatever the work throws and
// whether or not a thread could be started for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>

#include "base.hpp"
#include "threads_internal.hpp"

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  int runs = 0;
  std::vector<std::string> failures;
};

// Runs `work` on the real pool and waits for either answer.
std::optional<std::string> failure_of(std::function<void()> work) {
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = done->get_future();
  spawn_blocking(
      [work, done] {
        work();
        done->set_value(std::nullopt);
      },
      [done](std::string error) { done->set_value(std::move(error)); });
  if (answer.wait_for(10s) != std::future_status::ready) return "no answer";
  return answer.get();
}

struct ThrowCase {
  const char* name;
  std::function<void()> work;
  const char* answer;
};

class PoolTaskThrows : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(PoolTaskThrows, TheFailureAnswersAndThePoolGoesOn) {
  EXPECT_EQ(failure_of(GetParam().work), GetParam().answer);
  EXPECT_EQ(failure_of([] {}), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PoolTaskThrows,
                         ::testing::Values(ThrowCase{"error", [] { throw std::runtime_error("boom"); }, "boom"},
                                           ThrowCase{"allocation", [] { throw std::bad_alloc(); },
                                                     "Cannot allocate memory (os error 12)"},
                                           ThrowCase{"other", [] { throw 7; }, "the task ended abnormally"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockingPool, WorkThatEndsNormallyIsNotAnsweredAgain) {
  std::atomic<int> failures{0};
  std::promise<void> ran;
  auto ran_future = ran.get_future();
  spawn_blocking([&] { ran.set_value(); }, [&](std::string) { ++failures; });
  ASSERT_EQ(ran_future.wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(failures, 0);
}

// GLib queues the work even when it cannot start a thread for it; the
// queued entry runs once a thread frees up.
TEST(BlockingPool, AFailedPushAnswersOnceAndTheQueuedEntryNeverRuns) {
  Outcome out;
  void* queued = nullptr;
  detail::submit_blocking(
      [&](void* entry, std::string& error) {
        queued = entry;
        error = "Resource temporarily unavailable";
        return false;
      },
      [&] { ++out.runs; }, [&](std::string error) { out.failures.push_back(std::move(error)); });
  EXPECT_EQ(out.failures, std::vector<std::string>{"Resource temporarily unavailable"});
  ASSERT_NE(queued, nullptr);
  detail::run_pool_entry(queued);  // a thread frees up and takes it
  EXPECT_EQ(out.runs, 0);
  EXPECT_EQ(out.failures.size(), 1u);
}

TEST(BlockingPool, AFailedPushWhoseEntryAlreadyRanIsNotAnswered) {
  Outcome out;
  detail::submit_blocking(
      [](void* entry, std::string& error) {
        detail::run_pool_entry(entry);  // a waiting thread took it at once
        error = "Resource temporarily unavailable";
        return false;
      },
      [&] { ++out.runs; }, [&](std::string error) { out.failures.push_back(std::move(error)); });
  EXPECT_EQ(out.runs, 1);
  EXPECT_TRUE(out.failures.empty());
}

}  // namespace
}  // namespace orvane::base
