// A small recursive lock with an "initialised" flag. Lock and Unlock do nothing
// while the lock is not initialised, so an object can be torn down (or used
// before set-up) without special cases at every call site.
#pragma once

#include <atomic>
#include <mutex>

namespace corvane::vantor {

class CriticalSectionLock {
 public:
  CriticalSectionLock() = default;
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
  ~CriticalSectionLock() = default;

  // Marks the lock usable. Call before other threads can reach it.
  void Init() noexcept { initialised_.store(true, std::memory_order_release); }
  // Marks the lock unusable again; the caller must not hold it.
  void Uninit() noexcept { initialised_.store(false, std::memory_order_release); }
  bool IsInitialised() const noexcept { return initialised_.load(std::memory_order_acquire); }

  void Lock() {
    if (IsInitialised()) mutex_.lock();
  }
  void Unlock() {
    if (IsInitialised()) mutex_.unlock();
  }

  // BasicLockable, so std::lock_guard / std::unique_lock work too.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  std::recursive_mutex mutex_;
  std::atomic<bool> initialised_{false};
};

// Holds a CriticalSectionLock for the lifetime of a scope.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSectionLock& lock) : lock_(lock) { lock_.Lock(); }
  ~CriticalSectionGuard() { lock_.Unlock(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSectionLock& lock_;
};

}  // namespace corvane::vantor
