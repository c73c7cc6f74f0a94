#include "platform/event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <new>
#include <vector>

#include "common/thread_annotations.h"

namespace corvane::vantor {

namespace {

// A WaitAny caller: registered with both events so that either Set wakes it.
struct Waiter {
  Mutex mu;
  std::condition_variable cv;
  bool woken VT_GUARDED_BY(mu) = false;
};

}  // namespace

struct Event::State {
  State(bool manual_reset, bool initially_set)
      : manual_reset_(manual_reset), signalled_(initially_set) {}

  void Set();
  void Reset();
  bool IsSet() const;
  bool Wait(uint32_t timeout_ms);
  bool TryConsumeLocked() VT_REQUIRES(mu_);
  void AddWaiter(Waiter* w);
  void RemoveWaiter(Waiter* w);
  static void WakeWaiter(Waiter* w);

  const bool manual_reset_;
  mutable Mutex mu_;
  std::condition_variable cv_;
  bool signalled_ VT_GUARDED_BY(mu_);
  std::vector<Waiter*> waiters_ VT_GUARDED_BY(mu_);  // WaitAny callers
  size_t next_waiter_ VT_GUARDED_BY(mu_) = 0;        // auto reset: whom the next Set wakes
};

Event::Event(bool manual_reset, bool initially_set) {
  static_assert(sizeof(State) <= kStateBytes, "the state fits in place");
  static_assert(alignof(State) <= 16, "the state is aligned in place");
  ::new (static_cast<void*>(state_)) State(manual_reset, initially_set);
}

Event::~Event() { state().~State(); }

Event::State& Event::state() noexcept { return *std::launder(reinterpret_cast<State*>(state_)); }
const Event::State& Event::state() const noexcept {
  return *std::launder(reinterpret_cast<const State*>(state_));
}

void Event::Set() { state().Set(); }
void Event::Reset() { state().Reset(); }
bool Event::IsSet() const { return state().IsSet(); }
bool Event::Wait(uint32_t timeout_ms) { return state().Wait(timeout_ms); }

void Event::State::WakeWaiter(Waiter* w) {
  MutexLock wl(w->mu);
  w->woken = true;
  w->cv.notify_one();
}

void Event::State::Set() {
  MutexLock lock(mu_);
  signalled_ = true;
  if (manual_reset_) {
    cv_.notify_all();
    for (Waiter* w : waiters_) WakeWaiter(w);
    return;
  }
  // One signal lets one waiter through, so wake one. A WaitAny caller that
  // leaves without taking the signal hands it on (RemoveWaiter).
  cv_.notify_one();
  if (!waiters_.empty()) {
    WakeWaiter(waiters_[next_waiter_ % waiters_.size()]);
    ++next_waiter_;
  }
}

void Event::State::Reset() {
  MutexLock lock(mu_);
  signalled_ = false;
}

bool Event::State::IsSet() const {
  MutexLock lock(mu_);
  return signalled_;
}

bool Event::State::TryConsumeLocked() {
  if (!signalled_) return false;
  if (!manual_reset_) signalled_ = false;
  return true;
}

bool Event::State::Wait(uint32_t timeout_ms) {
  UniqueMutexLock lock(mu_);
  // The predicate runs under the lock the wait holds.
  const auto signalled = [this] {
    mu_.AssertHeld();
    return signalled_;
  };
  if (timeout_ms == kInfinite) {
    cv_.wait(lock.native(), signalled);
  } else if (!cv_.wait_for(lock.native(), std::chrono::milliseconds(timeout_ms), signalled)) {
    return false;
  }
  return TryConsumeLocked();
}

void Event::State::AddWaiter(Waiter* w) {
  MutexLock lock(mu_);
  waiters_.push_back(w);
}

void Event::State::RemoveWaiter(Waiter* w) {
  MutexLock lock(mu_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
  if (!manual_reset_ && signalled_) {
    // The signal may have been meant for the leaving waiter: pass it on.
    cv_.notify_one();
    if (!waiters_.empty()) WakeWaiter(waiters_.front());
  }
}

WaitResult Event::WaitAny(Event& first_event, Event& second_event, uint32_t timeout_ms) {
  State& first = first_event.state();
  State& second = second_event.state();
  Waiter waiter;
  first.AddWaiter(&waiter);
  second.AddWaiter(&waiter);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  WaitResult result = WaitResult::kTimeout;
  for (;;) {
    {
      MutexLock lock(first.mu_);
      if (first.TryConsumeLocked()) {
        result = WaitResult::kFirst;
        break;
      }
    }
    {
      MutexLock lock(second.mu_);
      if (second.TryConsumeLocked()) {
        result = WaitResult::kSecond;
        break;
      }
    }
    UniqueMutexLock wl(waiter.mu);
    const auto woken = [&] {
      waiter.mu.AssertHeld();
      return waiter.woken;
    };
    if (timeout_ms == kInfinite) {
      waiter.cv.wait(wl.native(), woken);
    } else if (!waiter.cv.wait_until(wl.native(), deadline, woken)) {
      break;
    }
    waiter.woken = false;
  }
  first.RemoveWaiter(&waiter);
  second.RemoveWaiter(&waiter);
  return result;
}

}  // namespace corvane::vantor
