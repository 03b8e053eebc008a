#include "threads.hpp"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "handover.hpp"
#include "text.hpp"
#include "threads_internal.hpp"

namespace orvane::base {
namespace detail {
namespace {

// One piece of work. Whoever takes it first decides its fate: a pool
// thread runs it, or the submitter answers that it could not be started.
// Either way `finish` is called once and the work never runs after it.
struct PoolTask {
  std::function<void()> work;
  std::function<void(std::optional<std::string>)> finish;
  std::atomic<bool> taken{false};
};

}  // namespace

// What the queue holds: a share of the task.
using Entry = std::shared_ptr<PoolTask>;

namespace {

// Runs the work; the text of what it threw, if it threw.
std::optional<std::string> run_work(PoolTask& task) {
  try {
    task.work();
  } catch (const std::bad_alloc&) {
    return system_error_text(ENOMEM);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "the task ended abnormally";
  }
  return std::nullopt;
}

// The task's one answer. What `finish` throws is dropped: it is not called
// again for it.
void finish(PoolTask& task, std::optional<std::string> error) {
  try {
    if (task.finish) task.finish(std::move(error));
  } catch (...) {
  }
}

}  // namespace

void submit_pool_entry(const PoolPush& push, std::function<void()> work,
                       std::function<void(std::optional<std::string>)> finish_with) {
  auto task = std::make_shared<PoolTask>();
  task->work = std::move(work);
  task->finish = std::move(finish_with);
  auto* entry = new Entry(task);
  handing_over(entry);
  std::string error;
  if (push(entry, error)) return;
  // The entry may sit in the queue until a thread frees up, and belongs to
  // the queue now; it is only claimed here, so that the thread that takes
  // it later drops it without running it.
  if (!task->taken.exchange(true)) finish(*task, error.empty() ? "unable to start thread" : error);
}

void run_pool_entry(void* data) {
  taken_over(data);
  std::unique_ptr<Entry> entry(static_cast<Entry*>(data));
  PoolTask& task = **entry;
  if (task.taken.exchange(true)) return;
  finish(task, run_work(task));
}

}  // namespace detail

namespace {

gboolean run_once(gpointer data) {
  detail::taken_over(data);
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) {
  detail::taken_over(data);
  delete static_cast<std::function<void()>*>(data);
}

void pool_worker(gpointer data, gpointer) { detail::run_pool_entry(data); }

GThreadPool* blocking_pool(std::string& error) {
  static std::once_flag once;
  static GThreadPool* pool = nullptr;
  static std::string pool_error;
  std::call_once(once, [] {
    g_autoptr(GError) e = nullptr;
    pool = g_thread_pool_new(pool_worker, nullptr, 512, FALSE, &e);
    if (!pool) pool_error = e ? e->message : "unable to create thread pool";
  });
  if (!pool) error = pool_error;
  return pool;
}

// The process's first thread, which runs main() and so the main loop: on
// Linux its thread id is the process id.
bool on_main_thread() { return gettid() == getpid(); }

}  // namespace

void run_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  // Queued on the default context, which only the main thread turns: the
  // work never runs on this thread, whether or not a loop runs now. Once
  // the loop has ended for good the source is never dispatched: the work
  // and what it holds stay untouched until the program ends.
  auto* boxed = new std::function<void()>(std::move(work));
  detail::handing_over(boxed);
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, boxed, destroy_work);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void run_blocking(std::function<void()> work, std::function<void(std::optional<std::string>)> finish) {
  detail::submit_pool_entry(
      [](void* entry, std::string& error) {
        GThreadPool* pool = blocking_pool(error);
        if (!pool) {
          delete static_cast<detail::Entry*>(entry);  // never queued
          return false;
        }
        g_autoptr(GError) e = nullptr;
        if (g_thread_pool_push(pool, entry, &e)) return true;
        error = e ? e->message : "";
        return false;
      },
      std::move(work), std::move(finish));
}

}  // namespace orvane::base
