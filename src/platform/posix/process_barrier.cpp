/*
 * Issues a memory barrier on all running threads of this process through membarrier, or a fence
 * that orders only the calling thread when that is unavailable.
 */
#include "platform/process_barrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvane::vantor {

namespace {

long Membarrier(int command) noexcept { return ::syscall(__NR_membarrier, command, 0, 0); }

// The kernel refuses the private expedited command until the process has registered for it.
bool Register() noexcept {
  const long supported = Membarrier(MEMBARRIER_CMD_QUERY);
  if (supported < 0 || (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

bool ProcessBarrierAvailable() noexcept {
  static const bool available = Register();
  return available;
}

void ProcessBarrier() noexcept {
  if (!ProcessBarrierAvailable() || Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

}  // namespace corvane::vantor
