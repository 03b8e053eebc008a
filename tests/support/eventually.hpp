// Waiting, bounded, until a condition holds, for work that goes on in
// another thread or process. The limit only tells a frozen program from a
// slow one.
#pragma once

#include <chrono>
#include <thread>

namespace ov_test {

// Looks at `done` every `every` until it holds or `limit` has passed;
// answers whether it holds at the last look.
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

}  // namespace ov_test
