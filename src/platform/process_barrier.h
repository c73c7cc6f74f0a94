// Asymmetric memory barriers for a fast side that runs all the time and a
// slow side that runs rarely (publishing and reclaiming shared objects).
//
// The fast side orders its stores before its later loads with a compiler
// barrier only; before the slow side reads what the fast side stored, it
// makes every running thread of the process execute a full barrier
// (membarrier(2), private expedited, on Linux; FlushProcessWriteBuffers on
// Windows). Where the system does not offer that (an old kernel; Wine, whose
// FlushProcessWriteBuffers does nothing), both sides use ordinary
// sequentially consistent operations.
#pragma once

#include <atomic>

namespace corvane::vantor {

// True when the process barrier is available (registered on the first call).
bool ProcessBarrierAvailable() noexcept;

// The slow side: a full barrier on every thread of the process (a plain
// sequentially consistent fence when the process barrier is not available).
void ProcessBarrier() noexcept;

// The fast side's barrier when ProcessBarrierAvailable(): keeps the compiler
// from moving memory accesses across it.
inline void CompilerBarrier() noexcept { std::atomic_signal_fence(std::memory_order_seq_cst); }

}  // namespace corvane::vantor
