#include "platform/thread_word.h"

#include <windows.h>

namespace corvane::vantor::thread_word_detail {

uintptr_t Get(const std::atomic<uint32_t>& index) noexcept {
  const uint32_t i = index.load(std::memory_order_acquire);
  if (i == kNoIndex) return 0;  // no thread has set one yet
  return reinterpret_cast<uintptr_t>(TlsGetValue(i));
}

void Set(std::atomic<uint32_t>& index, uintptr_t value) noexcept {
  uint32_t i = index.load(std::memory_order_acquire);
  if (i == kNoIndex) {
    const DWORD fresh = TlsAlloc();
    if (fresh == TLS_OUT_OF_INDEXES) return;
    uint32_t expected = kNoIndex;
    if (index.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      i = fresh;
    } else {
      TlsFree(fresh);  // another thread was first
      i = expected;
    }
  }
  TlsSetValue(i, reinterpret_cast<void*>(value));
}

}  // namespace corvane::vantor::thread_word_detail
