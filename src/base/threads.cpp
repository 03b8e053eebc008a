#include "base.hpp"

#include <mutex>

#include <glib.h>

namespace orvane::base {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void pool_worker(gpointer data, gpointer) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  delete work;
}

GThreadPool* blocking_pool(GError** error) {
  static std::once_flag once;
  static GThreadPool* pool = nullptr;
  static GError* pool_error = nullptr;
  std::call_once(once, [] { pool = g_thread_pool_new(pool_worker, nullptr, 512, FALSE, &pool_error); });
  if (!pool && pool_error) *error = g_error_copy(pool_error);
  return pool;
}

}  // namespace

void run_on_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, boxed, destroy_work);
}

std::expected<void, std::string> spawn_blocking(std::function<void()> work) {
  GError* error = nullptr;
  GThreadPool* pool = blocking_pool(&error);
  if (!pool) {
    std::string text = error ? error->message : "unable to create thread pool";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  auto* boxed = new std::function<void()>(std::move(work));
  if (!g_thread_pool_push(pool, boxed, &error)) {
    delete boxed;
    std::string text = error ? error->message : "unable to start thread";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace orvane::base
