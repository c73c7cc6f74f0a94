#include "platform/process_barrier.h"

#include <windows.h>

namespace corvane::vantor {

// FlushProcessWriteBuffers makes every processor running a thread of this
// process execute a full barrier (an inter-processor interrupt), as the
// private expedited membarrier does on Linux. Present since Windows Vista.
bool ProcessBarrierAvailable() noexcept { return true; }

void ProcessBarrier() noexcept {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  FlushProcessWriteBuffers();
}

}  // namespace corvane::vantor
