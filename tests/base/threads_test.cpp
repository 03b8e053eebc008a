// The blocking pool: every piece of work is answered exactly once, by the
// work itself or by its failure callback, whatever the work throws and
// whether or not a thread could be started for it.
#include "threads.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>

#include "main_loop.hpp"
#include "no_new_threads.hpp"
#include "threads_internal.hpp"

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  int runs = 0;
  int answers = 0;
  std::vector<std::string> failures;

  std::function<void(std::optional<std::string>)> finish() {
    return [this](std::optional<std::string> error) {
      ++answers;
      if (error) failures.push_back(std::move(*error));
    };
  }
};

// Runs `work` on the real pool and waits for either answer.
std::optional<std::string> failure_of(std::function<void()> work) {
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = done->get_future();
  run_blocking(work, [done](std::optional<std::string> error) { done->set_value(std::move(error)); });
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

TEST(BlockingPool, WorkThatEndsNormallyIsAnsweredOnceWithoutAnError) {
  std::atomic<int> answers{0};
  std::atomic<int> failures{0};
  std::promise<void> ran;
  auto ran_future = ran.get_future();
  run_blocking([&] { ran.set_value(); },
               [&](std::optional<std::string> error) {
                 ++answers;
                 if (error) ++failures;
               });
  ASSERT_EQ(ran_future.wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(failures, 0);
}

// GLib queues the work even when it cannot start a thread for it; the
// queued entry runs once a thread frees up.
TEST(BlockingPool, AFailedPushAnswersOnceAndTheQueuedEntryNeverRuns) {
  Outcome out;
  void* queued = nullptr;
  detail::submit_pool_entry(
      [&](void* entry, std::string& error) {
        queued = entry;
        error = "Resource temporarily unavailable";
        return false;
      },
      [&] { ++out.runs; }, out.finish());
  EXPECT_EQ(out.failures, std::vector<std::string>{"Resource temporarily unavailable"});
  ASSERT_NE(queued, nullptr);
  detail::run_pool_entry(queued);  // a thread frees up and takes it
  EXPECT_EQ(out.runs, 0);
  EXPECT_EQ(out.answers, 1);
}

TEST(BlockingPool, AFailedPushWhoseEntryAlreadyRanIsNotAnswered) {
  Outcome out;
  detail::submit_pool_entry(
      [](void* entry, std::string& error) {
        detail::run_pool_entry(entry);  // a waiting thread took it at once
        error = "Resource temporarily unavailable";
        return false;
      },
      [&] { ++out.runs; }, out.finish());
  EXPECT_EQ(out.runs, 1);
  EXPECT_EQ(out.answers, 1);
  EXPECT_TRUE(out.failures.empty());
}

// An answer that throws ends nothing and is not called again, whether the
// push failed or the work ran.
TEST(BlockingPool, AFinishThatThrowsIsCalledOnce) {
  for (const bool pushed : {false, true}) {
    int calls = 0;
    void* queued = nullptr;
    detail::submit_pool_entry(
        [&](void* entry, std::string& error) {
          if (pushed) return detail::run_pool_entry(entry), true;
          queued = entry;
          error = "Resource temporarily unavailable";
          return false;
        },
        [] { throw std::runtime_error("boom"); },
        [&](std::optional<std::string>) {
          ++calls;
          throw std::runtime_error("the answer failed");
        });
    if (queued) detail::run_pool_entry(queued);  // dropped, not run
    EXPECT_EQ(calls, 1) << (pushed ? "ran" : "not started");
  }
}

// The answer of answer_blocking: once, with the work's value or the text
// of what it threw, and an answer that throws is not called again.
struct AnswerCase {
  const char* name;
  std::function<int()> work;
  const char* outcome;  // the value, or "error: " and the text
};

class AnswerBlocking : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerBlocking, AnAnswerThatThrowsIsCalledOnce) {
  std::atomic<int> calls{0};
  auto first = std::make_shared<std::promise<std::string>>();
  auto outcome = first->get_future();
  answer_blocking(GetParam().work, [&calls, first](std::expected<int, std::string> got) {
    if (++calls == 1) first->set_value(got ? std::to_string(*got) : "error: " + got.error());
    throw std::runtime_error("the answer failed");
  });
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), GetParam().outcome);
  std::this_thread::sleep_for(100ms);  // time for a second call to show
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(failure_of([] {}), std::nullopt);  // the pool goes on
}

INSTANTIATE_TEST_SUITE_P(Kinds, AnswerBlocking,
                         ::testing::Values(AnswerCase{"value", [] { return 7; }, "7"},
                                           AnswerCase{"error", []() -> int { throw std::runtime_error("boom"); },
                                                      "error: boom"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Work for the main thread handed over from another thread while no loop
// runs waits until the main thread turns its context, and runs there.
TEST(RunOnMain, WorkFromAnotherThreadRunsOnTheMainThreadOnly) {
  ASSERT_EQ(gettid(), getpid()) << "the tests run on the process's first thread";
  const auto main_thread = std::this_thread::get_id();
  std::atomic<int> runs{0};
  std::thread::id ran_on;
  std::thread([&] {
    run_on_main([&] {
      ran_on = std::this_thread::get_id();
      ++runs;
    });
  }).join();
  EXPECT_EQ(runs, 0) << "the work ran on the thread that handed it over";
  ASSERT_TRUE(ov_test::pump_until([&] { return runs > 0; }, 10s));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ran_on, main_thread);
  // From the main thread itself it runs at once.
  run_on_main([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

// The real pool, in a process of its own: its one thread is busy when the
// next work comes and no thread can be started for that; once the busy
// thread frees up it finds the queued work, which must not run, and the
// call must not be answered again.
void a_pool_that_cannot_start_a_thread() {
  std::promise<void> started, release;
  auto released = release.get_future().share();
  run_blocking(
      [&started, released] {
        started.set_value();
        released.wait();
      },
      [](std::optional<std::string> error) {
        if (error) _exit(3);
      });
  started.get_future().wait();
  if (!ov_test::deny_new_threads()) _exit(4);
  std::atomic<int> runs{0};
  std::vector<std::string> failures;
  run_blocking([&] { ++runs; },
               [&](std::optional<std::string> error) {
                 if (error) failures.push_back(std::move(*error));
               });
  release.set_value();
  std::this_thread::sleep_for(300ms);
  std::fprintf(stderr, "failures=%zu runs=%d: %s\n", failures.size(), runs.load(),
               failures.empty() ? "" : failures.front().c_str());
  _exit(failures.size() == 1 && runs == 0 ? 0 : 1);
}

TEST(BlockingPoolDeathTest, APoolThatCannotStartAThreadAnswersOnceAndNeverRunsTheWork) {
  if (!ov_test::can_deny_new_threads()) GTEST_SKIP() << "no system-call filter here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_pool_that_cannot_start_a_thread(), ::testing::ExitedWithCode(0),
              "failures=1 runs=0: .*Resource temporarily unavailable");
}

}  // namespace
}  // namespace orvane::base
