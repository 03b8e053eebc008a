// Hand-overs between threads that go through GLib's queues (the pool's
// queue, the main context's sources). GLib locks them with futexes of its
// own, which ThreadSanitizer does not see: in a build with it, each such
// hand-over is declared to it here, so that what the giving thread wrote
// before is seen as written before what the taking thread does. In every
// other build these are empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define OV_HANDOVER_DECLARED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OV_HANDOVER_DECLARED 1
#endif
#endif

#ifdef OV_HANDOVER_DECLARED
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace orvane::base::detail {

// The giving side, just before `token` goes into the queue.
inline void handing_over([[maybe_unused]] void* token) {
#ifdef OV_HANDOVER_DECLARED
  __tsan_release(token);
#endif
}

// The taking side, as it takes `token` out.
inline void taken_over([[maybe_unused]] void* token) {
#ifdef OV_HANDOVER_DECLARED
  __tsan_acquire(token);
#endif
}

}  // namespace orvane::base::detail
