// The program runs with its soft limit on open descriptors raised to the
// hard limit, so that what a page holds cannot leave it without any. The
// programs it starts get the limit it was started with: one that still
// uses select() breaks on a descriptor numbered 1,024 or more. The limit
// belongs to the whole process, so it is never lowered around a start;
// the starter's child lowers its own before the exec (start.cpp).
#include "descriptor_limit.hpp"

#include <atomic>

namespace orvane::base {
namespace {

std::atomic<bool> g_raised{false};
std::atomic<rlim_t> g_original{0};

rlim_t current_soft() {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return RLIM_INFINITY;
  return now.rlim_cur;
}

}  // namespace

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (g_raised.load()) return;
  g_original.store(limit.rlim_cur);
  if (limit.rlim_cur == limit.rlim_max) return;
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) g_raised.store(true);
}

rlim_t original_descriptor_limit() { return g_raised.load() ? g_original.load() : current_soft(); }

rlim_t descriptor_limit() { return current_soft(); }

}  // namespace orvane::base
