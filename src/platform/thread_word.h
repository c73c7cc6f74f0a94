// One pointer-sized word per thread for each tag type, 0 until the thread
// sets it, read on hot paths.
//
// Linux: a constinit thread_local, a few instructions to read. Windows:
// mingw-w64 emulates thread_local through a lookup function (about 8 ns a
// read under Wine against about 1 ns for TlsGetValue, measured side by
// side), so the word is a slot of the system's own (TlsAlloc), taken the
// first time a thread sets a word of that tag, never in DllMain. Should the
// system have no slot left, Set does nothing and Get stays 0: callers keep a
// slower way to the same value.
//
// The word has no destructor: what must happen at a thread's end belongs to
// the caller, through RunAtThreadEnd (platform/thread_kept.h), whose
// function reads the word. It must not read a thread_local object's fields:
// with mingw-w64's emulated thread_local they are freed before the
// destructors run. On Windows it runs under the loader lock: it must not
// wait, join or load anything.
#pragma once

#include <atomic>
#include <cstdint>

namespace corvane::vantor {

#if defined(_WIN32)
namespace thread_word_detail {
inline constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
uintptr_t Get(const std::atomic<uint32_t>& index) noexcept;
void Set(std::atomic<uint32_t>& index, uintptr_t value) noexcept;
}  // namespace thread_word_detail
#endif

template <typename Tag>
class ThreadWord {
 public:
#if defined(_WIN32)
  static uintptr_t Get() noexcept { return thread_word_detail::Get(index_); }
  static void Set(uintptr_t value) noexcept { thread_word_detail::Set(index_, value); }

 private:
  static inline std::atomic<uint32_t> index_{thread_word_detail::kNoIndex};
#else
  static uintptr_t Get() noexcept { return word_; }
  static void Set(uintptr_t value) noexcept { word_ = value; }

 private:
  static inline constinit thread_local uintptr_t word_ = 0;
#endif
};

}  // namespace corvane::vantor
