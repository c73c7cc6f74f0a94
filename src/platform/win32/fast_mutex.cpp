#include "platform/fast_mutex.h"

#include <windows.h>

namespace corvane::vantor {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the wait is on the word itself");

void WordMutex::LockContended() noexcept {
  // Marks the word as slept on before sleeping, so that the holder's unlock
  // wakes someone; whoever takes it this way keeps the mark, which costs at
  // most one needless wake-up. WaitOnAddress returns at once unless the word
  // still holds the mark; spurious returns are fine, the loop looks again.
  uint32_t marked = kLockedWithSleepers;
  while (state_.exchange(kLockedWithSleepers, std::memory_order_acquire) != kFree) {
    WaitOnAddress(reinterpret_cast<volatile void*>(&state_), &marked, sizeof marked, INFINITE);
  }
}

void WordMutex::WakeOne() noexcept { WakeByAddressSingle(reinterpret_cast<void*>(&state_)); }

}  // namespace corvane::vantor
