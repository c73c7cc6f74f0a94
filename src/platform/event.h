// Events with manual or automatic reset, and a wait on two events.
//
// A manual-reset event stays signalled until Reset; an auto-reset event lets
// exactly one waiter through per Set and clears itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::vantor {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { kFirst = 0, kSecond = 1, kTimeout = 2 };

class Event {
 public:
  Event(bool manual_reset, bool initially_set);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event();

  void Set();
  void Reset();
  bool IsSet() const;

  // Waits up to `timeout_ms` (kInfinite: no limit). True when signalled.
  bool Wait(uint32_t timeout_ms);

  // Waits until `first` or `second` is signalled. When both are, `first` wins
  // (callers pass the stop event first).
  static WaitResult WaitAny(Event& first, Event& second, uint32_t timeout_ms);

 private:
  // The platform's event, kept in place (no allocation, no indirection): on
  // Linux a mutex, a condition variable and the WaitAny callers waiting on
  // it; on Windows the handle of a kernel event.
  struct State;
  State& state() noexcept;
  const State& state() const noexcept;

#if defined(_WIN32)
  static constexpr size_t kStateBytes = sizeof(void*);
#else
  static constexpr size_t kStateBytes = 160;
#endif
  alignas(16) unsigned char state_[kStateBytes];
};

}  // namespace corvane::vantor
