#include "platform/fast_mutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvane::vantor {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the futex is the word itself");

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected) noexcept {
  // Returns at once unless the word still holds `expected`; spurious returns
  // (signals) are fine, the caller looks again.
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>* word) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

}  // namespace

void WordMutex::LockContended() noexcept {
  // Marks the word as slept on before sleeping, so that the holder's unlock
  // wakes someone; whoever takes it this way keeps the mark, which costs at
  // most one needless wake-up.
  while (state_.exchange(kLockedWithSleepers, std::memory_order_acquire) != kFree) {
    FutexWait(&state_, kLockedWithSleepers);
  }
}

void WordMutex::WakeOne() noexcept { FutexWakeOne(&state_); }

}  // namespace corvane::vantor
