#include "platform/process_barrier.h"

#include <windows.h>

namespace corvane::vantor {

namespace {

// FlushProcessWriteBuffers makes every processor running a thread of this
// process execute a full barrier (an inter-processor interrupt), as the
// private expedited membarrier does on Linux; Windows has it since Vista.
// Wine's (8.0) does nothing but report success, so under Wine, known by the
// function its ntdll exports, both sides use sequentially consistent
// operations instead. ntdll is in every process: asking it loads nothing.
bool FlushIsReal() noexcept {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && !GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace

bool ProcessBarrierAvailable() noexcept {
  static const bool available = FlushIsReal();
  return available;
}

void ProcessBarrier() noexcept {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (ProcessBarrierAvailable()) FlushProcessWriteBuffers();
}

}  // namespace corvane::vantor
