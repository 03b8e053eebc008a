// The limit on automatic reloads after the page's renderer stopped: at most
// three within any 60 seconds, on a clock the test moves.
#include <gtest/gtest.h>

#include "renderer_recovery.hpp"

namespace orvane::shell::webkit {
namespace {

using namespace std::chrono_literals;

class Limiter : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now{};
  ReloadLimiter limiter{3, 60s, [this] { return now; }};
};

TEST_F(Limiter, ThreeWithinAMinuteThenRefusedUntilTheOldestLeavesTheWindow) {
  EXPECT_TRUE(limiter.allow());  // t = 0
  now += 10s;
  EXPECT_TRUE(limiter.allow());  // t = 10
  now += 10s;
  EXPECT_TRUE(limiter.allow());  // t = 20
  now += 39s;
  EXPECT_FALSE(limiter.allow());  // t = 59: three in the last minute
  EXPECT_FALSE(limiter.allow());  // a refusal is not counted, but still refused
  now += 1s;
  EXPECT_TRUE(limiter.allow());  // t = 60: the one at 0 has left
  EXPECT_FALSE(limiter.allow());
  now += 10s;
  EXPECT_TRUE(limiter.allow());  // t = 70: the one at 10 has left
  EXPECT_FALSE(limiter.allow());
}

TEST_F(Limiter, ASlidingWindowNotAFixedOne) {
  // Three near the end of one minute and one at the start of the next
  // would pass a count per fixed minute; four within 60 s are one too many.
  now += 57s;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(limiter.allow()) << i;
    now += 1s;
  }
  EXPECT_FALSE(limiter.allow());  // t = 60
  now += 56s;
  EXPECT_FALSE(limiter.allow());  // t = 116: the one at 57 is 59 s old
  now += 1s;
  EXPECT_TRUE(limiter.allow());  // t = 117: it has left
}

TEST_F(Limiter, RefusalsDoNotKeepItClosedAndAQuietMinuteOpensItWholly) {
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow());
  for (int i = 0; i < 20; ++i) {
    now += 2s;
    EXPECT_FALSE(limiter.allow()) << i;  // up to t = 40
  }
  now += 20s;  // t = 60
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow()) << i;
  EXPECT_FALSE(limiter.allow());
}

}  // namespace
}  // namespace orvane::shell::webkit
