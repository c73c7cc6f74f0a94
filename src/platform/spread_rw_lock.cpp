#include "platform/spread_rw_lock.h"

namespace corvane::vantor {

void SpreadRwLock::LockShared(size_t slot) {
  for (;;) {
    // Sequentially consistent with the writer's flag and its reading of the
    // slots: either this reader sees the writer, or the writer sees it.
    slots_[slot].readers.fetch_add(1, std::memory_order_seq_cst);
    if (!writer_in_.load(std::memory_order_seq_cst)) return;
    UnlockShared(slot);
    // Sleeps until the writer is out.
    std::lock_guard<std::mutex> wait_for_writer(writers_);
  }
}

void SpreadRwLock::UnlockShared(size_t slot) noexcept {
  if (slots_[slot].readers.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      writer_in_.load(std::memory_order_seq_cst)) {
    // The writer checks the slots under this mutex: taking it orders the
    // wake-up after its check, so it is never lost.
    std::lock_guard<std::mutex> guard(drain_mutex_);
    drained_.notify_all();
  }
}

bool SpreadRwLock::Drained() const noexcept {
  for (const Slot& s : slots_) {
    if (s.readers.load(std::memory_order_seq_cst) != 0) return false;
  }
  return true;
}

void SpreadRwLock::Lock() {
  writers_.lock();
  writer_in_.store(true, std::memory_order_seq_cst);
  std::unique_lock<std::mutex> guard(drain_mutex_);
  drained_.wait(guard, [this] { return Drained(); });
}

void SpreadRwLock::Unlock() noexcept {
  writer_in_.store(false, std::memory_order_seq_cst);
  writers_.unlock();
}

}  // namespace corvane::vantor
