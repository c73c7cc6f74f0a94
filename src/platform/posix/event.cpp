#include "platform/event.h"

#include <algorithm>
#include <chrono>

namespace corvane::vantor {

// A WaitAny caller: registered with both events so that either Set wakes it.
struct Event::Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
};

Event::Event(bool manual_reset, bool initially_set)
    : manual_reset_(manual_reset), signalled_(initially_set) {}

Event::~Event() = default;

void Event::WakeWaiter(Waiter* w) {
  std::lock_guard<std::mutex> wl(w->mu);
  w->woken = true;
  w->cv.notify_one();
}

void Event::Set() {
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

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  signalled_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mu_);
  return signalled_;
}

bool Event::TryConsumeLocked() {
  if (!signalled_) return false;
  if (!manual_reset_) signalled_ = false;
  return true;
}

bool Event::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  if (timeout_ms == kInfinite) {
    cv_.wait(lock, [this] { return signalled_; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return signalled_; })) {
    return false;
  }
  return TryConsumeLocked();
}

void Event::AddWaiter(Waiter* w) {
  std::lock_guard<std::mutex> lock(mu_);
  waiters_.push_back(w);
}

void Event::RemoveWaiter(Waiter* w) {
  std::lock_guard<std::mutex> lock(mu_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
  if (!manual_reset_ && signalled_) {
    // The signal may have been meant for the leaving waiter: pass it on.
    cv_.notify_one();
    if (!waiters_.empty()) WakeWaiter(waiters_.front());
  }
}

WaitResult Event::WaitAny(Event& first, Event& second, uint32_t timeout_ms) {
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
