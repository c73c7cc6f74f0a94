// A recursive lock, usable from its construction to its destruction: there
// is no state in which Lock or Unlock would do nothing. The owner's
// destructor must not run while another thread can still reach the lock.
//
// Plain std::recursive_mutex in either build (VANTOR_PLAIN_SYNC changes
// nothing here): a name of its own for the few classes that take it again
// on the same thread (the DNS helper's cache dump inside its insert and
// purge).
#pragma once

#include <mutex>

#include "common/thread_annotations.h"

namespace corvane::vantor {

class VT_CAPABILITY("mutex") CriticalSectionLock {
 public:
  CriticalSectionLock() = default;
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
  ~CriticalSectionLock() = default;

  void Lock() VT_ACQUIRE() { mutex_.lock(); }
  void Unlock() VT_RELEASE() { mutex_.unlock(); }

  // BasicLockable, so std::lock_guard / std::unique_lock work too.
  void lock() VT_ACQUIRE() { Lock(); }
  void unlock() VT_RELEASE() { Unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a CriticalSectionLock for the lifetime of a scope.
class VT_SCOPED_CAPABILITY CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSectionLock& lock) VT_ACQUIRE(lock) : lock_(lock) {
    lock_.Lock();
  }
  ~CriticalSectionGuard() VT_RELEASE() { lock_.Unlock(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSectionLock& lock_;
};

}  // namespace corvane::vantor
