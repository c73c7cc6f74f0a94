#include "platform/event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace corvane::vantor {

namespace {

// A WaitAny caller: registered with both events so that either Set wakes it.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
};

}  // namespace

struct Event::State {
  State(bool manual_reset, bool initially_set)
      : manual_reset_(manual_reset), signalled_(initially_set) {}

  void Set();
  void Reset();
  bool IsSet() const;
  bool Wait(uint32_t timeout_ms);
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
  std::lock_guard<std::mutex> wl(w->mu);
  w->woken = true;
  w->cv.notify_one();
}

void Event::State::Set() {
  std::lock_guard<std::mutex> lock(mu_);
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
  std::lock_guard<std::mutex> lock(mu_);
  signalled_ = false;
}

bool Event::State::IsSet() const {
  std::lock_guard<std::mutex> lock(mu_);
  return signalled_;
}

bool Event::State::TryConsumeLocked() {
  if (!signalled_) return false;
  if (!manual_reset_) signalled_ = false;
  return true;
}

bool Event::State::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  if (timeout_ms == kInfinite) {
    cv_.wait(lock, [this] { return signalled_; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return signalled_; })) {
    return false;
  }
  return TryConsumeLocked();
}

void Event::State::AddWaiter(Waiter* w) {
  std::lock_guard<std::mutex> lock(mu_);
  waiters_.push_back(w);
}

void Event::State::RemoveWaiter(Waiter* w) {
  std::lock_guard<std::mutex> lock(mu_);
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
      std::lock_guard<std::mutex> lock(first.mu_);
      if (first.TryConsumeLocked()) {
        result = WaitResult::kFirst;
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(second.mu_);
      if (second.TryConsumeLocked()) {
        result = WaitResult::kSecond;
        break;
      }
    }
    std::unique_lock<std::mutex> wl(waiter.mu);
    if (timeout_ms == kInfinite) {
      waiter.cv.wait(wl, [&] { return waiter.woken; });
    } else if (!waiter.cv.wait_until(wl, deadline, [&] { return waiter.woken; })) {
      break;
    }
    waiter.woken = false;
  }
  first.RemoveWaiter(&waiter);
  second.RemoveWaiter(&waiter);
  return result;
}

}  // namespace corvane::vantor
