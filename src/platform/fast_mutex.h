// A mutex of one 32-bit word for locks that are taken very often and seldom
// contended: a bucket of the pool, the reader slots of SpreadRwLock.
//
// Taking and giving back a free lock is one atomic operation each, inline;
// glibc's pthread_mutex_lock and unlock spend some fifty instructions more
// on every call for the features of its mutex kinds. A thread that finds the
// lock taken sleeps in the kernel (futex) until it is given back: no
// spinning. Meets the standard's Lockable requirements (std::lock_guard,
// std::unique_lock).
//
// With VANTOR_PLAIN_SYNC (the ThreadSanitizer build, and anyone who wants
// the plain devices) FastMutex is a std::mutex; WordMutex, the device, is
// still built, and its tests run in every build. The thread sanitizer's limit of 64
// mutexes held at once no longer asks for this class: under that switch a
// SpreadRwLock writer holds two locks (its writers' mutex and one
// std::shared_mutex), not 129, and the sanitizer build is that build. It
// stays for its cost alone: bench_hot_paths (BM_LibraryCacheHit, one
// thread, side by side, three runs) gives 115 ns a cache hit against 119
// to 122 ns with std::mutex in its place in the buckets and the slots;
// see bucket_info.h for the buckets alone. At 8 threads the difference is
// within the machine's noise.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/thread_annotations.h"

namespace corvane::vantor {

// The device itself, built in either case so that its tests (the
// ThreadSanitizer build among them) always exercise it.
class VT_CAPABILITY("mutex") WordMutex {
 public:
  WordMutex() = default;
  WordMutex(const WordMutex&) = delete;
  WordMutex& operator=(const WordMutex&) = delete;

  void lock() noexcept VT_ACQUIRE() {
    uint32_t expected = kFree;
    if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                       std::memory_order_relaxed)) [[likely]] {
      return;
    }
    LockContended();
  }

  bool try_lock() noexcept VT_TRY_ACQUIRE(true) {
    uint32_t expected = kFree;
    return state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }

  void unlock() noexcept VT_RELEASE() {
    if (state_.exchange(kFree, std::memory_order_release) == kLockedWithSleepers) [[unlikely]] {
      WakeOne();
    }
  }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kLocked = 1;
  static constexpr uint32_t kLockedWithSleepers = 2;  // someone may sleep on the word

  void LockContended() noexcept;
  void WakeOne() noexcept;

  std::atomic<uint32_t> state_{kFree};
};

#if defined(VANTOR_PLAIN_SYNC)
using FastMutex = Mutex;  // a std::mutex the analysis sees
#else
using FastMutex = WordMutex;
#endif

}  // namespace corvane::vantor
