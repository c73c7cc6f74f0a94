// A one-time countdown for tests that line threads up (std::latch's calls).
//
// Not std::latch or std::barrier: libstdc++ 12 builds their wait, on a
// target without a futex (mingw-w64), on a shared condition variable that
// it reads the count for before taking the variable's mutex, so a count
// reaching zero between the two is never seen and the waiter sleeps for
// good. A mutex and a condition variable that the count is read under have
// no such window on any platform.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace corvane::vantor::support {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down(std::ptrdiff_t n = 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ -= n;
    if (count_ <= 0) reached_zero_.notify_all();
  }

  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    reached_zero_.wait(lock, [this] { return count_ <= 0; });
  }

  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_zero_;
  std::ptrdiff_t count_;
};

}  // namespace corvane::vantor::support
