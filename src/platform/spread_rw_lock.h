// A reader-writer lock whose readers write only a cache line of their own.
//
// Each thread is given one of kSlots slots (see thread_slot.h), and every
// slot has a mutex of its own on its own line. A reader takes its slot's
// mutex; a writer announces itself, then takes all of them, in order. So
// readers on different slots never write the same line, and a reader costs
// one uncontended mutex (a thread that owns its slot is the only one to take
// it) and the read of the writer's flag. Readers that see the flag sleep
// until the writer is done, so a writer waits only for the readers already
// in. Writers are meant to be rare (a few microseconds each).
//
// What it pays: a cache hit through the exported functions takes this lock
// and no other. bench_hot_paths (BM_LibraryCacheHit, the same machine, side
// by side) gives 115 ns a hit on one thread against 153 ns with
// VANTOR_PLAIN_SYNC, and at 8 threads 35 million hits a second in all
// against 7 million: the hits scale 6.0x from 1 to 8 threads, 1.4x with the
// plain lock, whose one shared line every reader writes.
//
// A thread must not take the shared side while it holds either side.
//
// With VANTOR_PLAIN_SYNC (the ThreadSanitizer build) the slots are one
// std::shared_mutex: the sanitizer then sees a reader-writer lock it models,
// and a writer holds two locks instead of kSlots + 1, well within the 64
// the sanitizer tracks at once. That limit no longer decides anything: the
// slots are FastMutex in the other build for their cost (fast_mutex.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <shared_mutex>

#include "common/thread_annotations.h"
#include "platform/fast_mutex.h"
#include "platform/thread_slot.h"

namespace corvane::vantor {

class VT_CAPABILITY("mutex") SpreadRwLock {
 public:
  static constexpr size_t kSlots = kThreadSlots;

  SpreadRwLock() = default;
  SpreadRwLock(const SpreadRwLock&) = delete;
  SpreadRwLock& operator=(const SpreadRwLock&) = delete;

  // The calling thread's slot (corvane::vantor::ThreadSlot).
  static size_t ThreadSlot() noexcept { return corvane::vantor::ThreadSlot(); }

#if defined(VANTOR_PLAIN_SYNC)
  // The same writer preference over one shared mutex (glibc's would let a
  // writer starve behind readers that never pause).
  void LockShared(size_t) VT_ACQUIRE_SHARED() VT_NO_THREAD_SAFETY_ANALYSIS {
    while (writer_in_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> wait_for_writer(writers_);
    }
    readers_.lock_shared();
  }
  void UnlockShared(size_t) noexcept VT_RELEASE_SHARED() VT_NO_THREAD_SAFETY_ANALYSIS {
    readers_.unlock_shared();
  }
  void Lock() VT_ACQUIRE() VT_NO_THREAD_SAFETY_ANALYSIS {
    writers_.lock();
    writer_in_.store(true, std::memory_order_seq_cst);
    readers_.lock();
  }
  void Unlock() noexcept VT_RELEASE() VT_NO_THREAD_SAFETY_ANALYSIS {
    writer_in_.store(false, std::memory_order_release);
    readers_.unlock();
    writers_.unlock();
  }

 private:
  std::shared_mutex readers_;
  std::atomic<bool> writer_in_{false};
  std::mutex writers_;
#else
  void LockShared(size_t slot) VT_ACQUIRE_SHARED() VT_NO_THREAD_SAFETY_ANALYSIS {
    while (writer_in_.load(std::memory_order_acquire)) {
      // Sleeps until the writer is out.
      std::lock_guard<std::mutex> wait_for_writer(writers_);
    }
    slots_[slot].mutex.lock();
  }
  void UnlockShared(size_t slot) noexcept VT_RELEASE_SHARED() VT_NO_THREAD_SAFETY_ANALYSIS {
    slots_[slot].mutex.unlock();
  }
  void Lock() VT_ACQUIRE();
  void Unlock() noexcept VT_RELEASE();

 private:
  struct alignas(64) Slot {
    FastMutex mutex;
  };
  Slot slots_[kSlots];
  alignas(64) std::atomic<bool> writer_in_{false};
  std::mutex writers_;  // held by the writer in; readers shut out wait on it
#endif
};

// The shared side for a scope, on the calling thread's slot.
class VT_SCOPED_CAPABILITY SpreadSharedGuard {
 public:
  explicit SpreadSharedGuard(SpreadRwLock& lock) VT_ACQUIRE_SHARED(lock)
      : lock_(lock), slot_(SpreadRwLock::ThreadSlot()) {
    lock_.LockShared(slot_);
  }
  ~SpreadSharedGuard() VT_RELEASE() { lock_.UnlockShared(slot_); }
  SpreadSharedGuard(const SpreadSharedGuard&) = delete;
  SpreadSharedGuard& operator=(const SpreadSharedGuard&) = delete;
  size_t Slot() const noexcept { return slot_; }

 private:
  SpreadRwLock& lock_;
  const size_t slot_;
};

// The exclusive side for a scope.
class VT_SCOPED_CAPABILITY SpreadExclusiveGuard {
 public:
  explicit SpreadExclusiveGuard(SpreadRwLock& lock) VT_ACQUIRE(lock) : lock_(lock) { lock_.Lock(); }
  ~SpreadExclusiveGuard() VT_RELEASE() { lock_.Unlock(); }
  SpreadExclusiveGuard(const SpreadExclusiveGuard&) = delete;
  SpreadExclusiveGuard& operator=(const SpreadExclusiveGuard&) = delete;

 private:
  SpreadRwLock& lock_;
};

}  // namespace corvane::vantor
