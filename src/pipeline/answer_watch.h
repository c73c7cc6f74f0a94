// Whether, and for how long, a caller watches its bucket before it sleeps.
//
// A caller usually sleeps until a worker stores its answer. When a pool's
// answers have lately come within kMaxWatch, waking the sleeping caller is a
// large share of its wait, so the caller first watches for about as long as
// an answer takes (twice the running estimate plus kWatchSlack, at most
// kMaxWatch) and sleeps only when the answer has not come by then.
//
// Bounds: nothing is watched while the estimate is unknown or above
// kMaxWatch, and at most max(1, cpu_count / 8) callers watch at the same
// time; the others sleep at once. The estimate is a moving average over the
// recent answers of the pool (new = old + (sample - old) / 8). Updates may
// race and lose a sample, which only delays the average.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace corvane::vantor {

class AnswerWatch {
 public:
  static constexpr std::chrono::microseconds kMaxWatch{1000};
  static constexpr std::chrono::microseconds kWatchSlack{50};

  explicit AnswerWatch(unsigned cpu_count);
  AnswerWatch(const AnswerWatch&) = delete;
  AnswerWatch& operator=(const AnswerWatch&) = delete;

  // A question was answered `elapsed` after it was queued.
  void RecordAnswerTime(std::chrono::steady_clock::duration elapsed);

  // How long a caller would watch now; zero when it would not watch.
  std::chrono::microseconds WatchTime() const;

  // Watches `answered()` for WatchTime() when a watcher's place is free.
  // True when the answer was seen.
  bool Watch(const std::function<bool()>& answered);

  unsigned MaxWatchers() const noexcept { return max_watchers_; }

 private:
  static constexpr uint32_t kUnknown = ~uint32_t{0};

  std::atomic<uint32_t> estimate_us_{kUnknown};
  std::atomic<unsigned> watchers_{0};
  const unsigned max_watchers_;
};

}  // namespace corvane::vantor
