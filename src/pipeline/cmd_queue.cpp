#include "pipeline/cmd_queue.h"

namespace corvane::vantor {

CCmdQueue::CCmdQueue() = default;

CCmdQueue::~CCmdQueue() = default;

void CCmdQueue::Push(uint64_t id) {
  MutexLock lock(lock_);
  queue_.push_back(id);
  size_.store(queue_.size(), std::memory_order_release);
  event_.Set();
}

KRDStatus CCmdQueue::Pop(uint64_t* id) {
  MutexLock lock(lock_);
  if (queue_.empty()) return KRD_EMPTY_ERROR;
  *id = queue_.front();
  queue_.pop_front();
  size_.store(queue_.size(), std::memory_order_release);
  // One wake-up takes one ID: hand the next one to the next waiter.
  if (!queue_.empty()) event_.Set();
  return KRD_OK;
}

}  // namespace corvane::vantor
