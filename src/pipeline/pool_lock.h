// The bucket pool's lock. It is held only for a state-cache lookup or entry
// and a bucket's flags, so a thread that finds it taken spins a little before
// it sleeps: the holder is usually done sooner than a sleep and wake-up take.
#pragma once

#include <mutex>

namespace corvane::vantor {

class PoolLock {
 public:
  PoolLock() = default;
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

  void lock() {
    for (unsigned spin = 0; spin < kSpins; ++spin) {
      if (mutex_.try_lock()) return;
      CpuRelax();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  static constexpr unsigned kSpins = 100;

  static void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
  }

  std::mutex mutex_;
};

}  // namespace corvane::vantor
