// The queue of bucket IDs that the bucket pool hands to the worker threads.
//
// First in, first out. Every push sets the queue's auto-reset event, which
// lets one waiting worker through; a pop that leaves IDs behind sets it again,
// so an ID pushed while every worker was busy is never left without a wake-up.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "common/krd_status.h"
#include "common/thread_annotations.h"
#include "platform/event.h"

namespace corvane::vantor {

class CCmdQueue {
 public:
  CCmdQueue();
  CCmdQueue(const CCmdQueue&) = delete;
  CCmdQueue& operator=(const CCmdQueue&) = delete;
  virtual ~CCmdQueue();

  // Appends `id` and sets the event.
  void Push(uint64_t id);

  // KRD_OK with the front ID removed into `*id`, or KRD_EMPTY_ERROR.
  KRDStatus Pop(uint64_t* id);

  // Auto-reset; set by every push. The workers wait on it.
  Event& GetEvent() noexcept { return event_; }

  // Without the lock: may be stale by the time it returns.
  size_t Size() const noexcept { return size_.load(std::memory_order_acquire); }

 private:
  mutable Mutex lock_;
  std::deque<uint64_t> queue_ VT_GUARDED_BY(lock_);
  std::atomic<size_t> size_{0};  // queue_.size(), written under lock_
  Event event_{/*manual_reset=*/false, /*initially_set=*/false};
};

}  // namespace corvane::vantor
