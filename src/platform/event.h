// Events with manual or automatic reset, and a wait on two events.
//
// A manual-reset event stays signalled until Reset; an auto-reset event lets
// exactly one waiter through per Set and clears itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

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
  struct Waiter;
  bool TryConsumeLocked();
  void AddWaiter(Waiter* w);
  void RemoveWaiter(Waiter* w);
  static void WakeWaiter(Waiter* w);

  const bool manual_reset_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_;                // guarded by mu_
  std::vector<Waiter*> waiters_;  // WaitAny callers, guarded by mu_
  size_t next_waiter_ = 0;        // auto reset: whom the next Set wakes
};

}  // namespace corvane::vantor
