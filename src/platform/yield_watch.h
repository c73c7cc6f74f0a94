// Watching a condition for a short, bounded time before sleeping on it.
//
// A thread that expects what it waits for within microseconds spares itself
// a sleep and a wake-up (tens of microseconds on a virtual machine) by
// looking again and again. Between looks it pauses the core (cheap, and kind
// to a sibling hardware thread); every kYieldEvery it gives the CPU away, so
// that a runnable thread on the same CPU is not held up for long.
#pragma once

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace corvane::vantor {

inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

inline constexpr std::chrono::microseconds kYieldEvery{20};

// Looks at `done()` until it is true or `until` has passed. True when
// `done()` was seen true.
template <typename Done>
bool YieldWatch(Done done, std::chrono::steady_clock::time_point until) {
  auto next_yield = std::chrono::steady_clock::now() + kYieldEvery;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (done()) return true;
      CpuRelax();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    if (now >= next_yield) {
      std::this_thread::yield();
      next_yield = now + kYieldEvery;
    }
  }
}

}  // namespace corvane::vantor
