#include "platform/spread_rw_lock.h"

#if !defined(VANTOR_PLAIN_SYNC)

namespace corvane::vantor {

// The slots are taken and given back in loops the analysis does not follow.
void SpreadRwLock::Lock() VT_NO_THREAD_SAFETY_ANALYSIS {
  writers_.lock();
  // From here on readers wait instead of taking their slots; the ones in
  // are waited for, one slot after the other.
  writer_in_.store(true, std::memory_order_seq_cst);
  for (Slot& s : slots_) s.mutex.lock();
}

void SpreadRwLock::Unlock() noexcept VT_NO_THREAD_SAFETY_ANALYSIS {
  writer_in_.store(false, std::memory_order_release);
  for (Slot& s : slots_) s.mutex.unlock();
  writers_.unlock();
}

}  // namespace corvane::vantor

#endif
