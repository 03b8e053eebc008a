// System calls made without the C library: no call through the procedure
// linkage table (so the lazy binder never runs), no errno (so no
// thread-local lookup), no cancellation point. For code that runs in a
// child sharing the caller's memory before it execs, so nothing in here
// is instrumented by a sanitizer either. The result is the kernel's: the
// call's value, or -errno (-4095 to -1) when it failed.
#pragma once

#define OV_RAW_CODE inline __attribute__((always_inline, no_sanitize("address", "undefined")))

namespace orvane::base {

// Every argument register is set: a call such as prctl refuses garbage in
// the ones it does not use.
OV_RAW_CODE long raw_syscall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
#if defined(__x86_64__)
  long result;
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                   : "rcx", "r11", "memory");
  return result;
#elif defined(__aarch64__)
  register long x8 __asm__("x8") = number;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  register long x4 __asm__("x4") = e;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
  return x0;
#else
#error "raw_syscall: no system call sequence for this architecture"
#endif
}

// The errno of a raw_syscall result; 0 when the call succeeded.
OV_RAW_CODE int raw_error(long result) {
  return result < 0 && result >= -4095 ? static_cast<int>(0UL - static_cast<unsigned long>(result)) : 0;
}

}  // namespace orvane::base
