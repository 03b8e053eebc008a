// The hand-over between run_blocking and the pool's threads, open to
// tests so that a pool that cannot start a thread can be played through.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvane::base::detail {

// Hands one queued entry to the pool. Answers false, with the error's
// text, when no thread could be started for it; the entry may still have
// been queued (GLib queues it all the same) and then runs later through
// run_pool_entry, or never.
using PoolPush = std::function<bool(void* entry, std::string& error)>;

// run_blocking over `push`.
void submit_pool_entry(const PoolPush& push, std::function<void()> work,
                       std::function<void(std::optional<std::string> error)> finish);

// The body of a pool thread for one entry; frees the entry.
void run_pool_entry(void* entry);

}  // namespace orvane::base::detail
