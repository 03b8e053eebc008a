// The main-thread hand-off and the shared blocking pool.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace orvane::base {

// Runs `work` on the main thread, the process's first thread, which turns
// the default GLib main context; never on any other thread. From the main
// thread itself it runs at once. From another thread it is queued on the
// default context, also while no loop runs, and runs when the main thread
// next turns it; work queued after the main loop has ended for good never
// runs, and what it holds is never released.
void run_on_main(std::function<void()> work);

// Runs `work` once on the shared blocking pool (at most 512 threads),
// then calls `finish` once on the same thread with nullopt, or with the
// text of what the work threw (a failed allocation as "Cannot allocate
// memory (os error 12)"). When no thread can be started for it, the work
// never runs and `finish` receives the system's text at once. What
// `finish` throws is dropped: it is never called a second time.
void run_blocking(std::function<void()> work, std::function<void(std::optional<std::string> error)> finish);

// Runs `work` (no arguments, returning a value) once on the blocking pool
// and hands its outcome to `answer` exactly once: the value, or the error
// text that run_blocking's `finish` would receive. `answer` is called
// after the work's errors have been caught, never inside that handling:
// what it throws is dropped and never brings a second call.
template <class Work, class Answer>
void answer_blocking(Work work, Answer answer) {
  using Value = std::invoke_result_t<Work&>;
  using Outcome = std::expected<Value, std::string>;
  auto value = std::make_shared<std::optional<Value>>();
  run_blocking([work = std::move(work), value]() mutable { value->emplace(work()); },
               [answer = std::move(answer), value](std::optional<std::string> error) mutable {
                 if (error)
                   answer(Outcome(std::unexpect, std::move(*error)));
                 else
                   answer(Outcome(std::move(**value)));
               });
}

}  // namespace orvane::base
