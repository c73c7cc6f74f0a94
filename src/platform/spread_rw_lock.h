// A reader-writer lock whose readers write only a cache line of their own.
//
// Each thread is given one of kSlots slots (see thread_slot.h); a reader
// counts itself in its slot and checks that no writer is in. A
// writer shuts new readers out, then sleeps until every slot is empty. So
// readers on different slots never write the same line, and a reader costs
// one atomic add on a line that stays in its own core's cache. Writers are
// meant to be rare; they never wait for readers that arrive after them.
//
// A thread must not take the shared side twice (a writer between the two
// would wait for the first while the second waits for the writer).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/thread_slot.h"

namespace corvane::vantor {

class SpreadRwLock {
 public:
  static constexpr size_t kSlots = kThreadSlots;

  SpreadRwLock() = default;
  SpreadRwLock(const SpreadRwLock&) = delete;
  SpreadRwLock& operator=(const SpreadRwLock&) = delete;

  // The calling thread's slot (corvane::vantor::ThreadSlot).
  static size_t ThreadSlot() noexcept { return corvane::vantor::ThreadSlot(); }

  void LockShared(size_t slot);
  void UnlockShared(size_t slot) noexcept;
  void Lock();
  void Unlock() noexcept;

 private:
  bool Drained() const noexcept;

  struct alignas(64) Slot {
    std::atomic<uint32_t> readers{0};
  };
  Slot slots_[kSlots];
  alignas(64) std::atomic<bool> writer_in_{false};
  std::mutex writers_;  // held by the writer in; readers shut out wait on it
  std::mutex drain_mutex_;
  std::condition_variable drained_;
};

// The shared side for a scope, on the calling thread's slot.
class SpreadSharedGuard {
 public:
  explicit SpreadSharedGuard(SpreadRwLock& lock) : lock_(lock), slot_(SpreadRwLock::ThreadSlot()) {
    lock_.LockShared(slot_);
  }
  ~SpreadSharedGuard() { lock_.UnlockShared(slot_); }
  SpreadSharedGuard(const SpreadSharedGuard&) = delete;
  SpreadSharedGuard& operator=(const SpreadSharedGuard&) = delete;
  size_t Slot() const noexcept { return slot_; }

 private:
  SpreadRwLock& lock_;
  const size_t slot_;
};

// The exclusive side for a scope.
class SpreadExclusiveGuard {
 public:
  explicit SpreadExclusiveGuard(SpreadRwLock& lock) : lock_(lock) { lock_.Lock(); }
  ~SpreadExclusiveGuard() { lock_.Unlock(); }
  SpreadExclusiveGuard(const SpreadExclusiveGuard&) = delete;
  SpreadExclusiveGuard& operator=(const SpreadExclusiveGuard&) = delete;

 private:
  SpreadRwLock& lock_;
};

}  // namespace corvane::vantor
