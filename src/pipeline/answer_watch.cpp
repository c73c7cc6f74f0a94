/*
 * Decides whether a thread waiting for an answer should poll for a short time before sleeping.
 * RecordAnswerTime feeds a running estimate, WatchTime turns it into a polling time, and Watch
 * polls for up to that long if a place is free; on false the caller has to wait in another way.
 */
#include "pipeline/answer_watch.h"

#include <algorithm>

#include "platform/yield_watch.h"

namespace corvane::vantor {
namespace {
// Longer samples are kept at this value; it is far above kMaxWatch anyway.
constexpr uint32_t kSampleCapUs = 1u << 30;
}  // namespace

// One watcher per eight CPUs but at least one: 32 gives 4, 4 gives 1.
AnswerWatch::AnswerWatch(unsigned cpu_count) : max_watchers_(std::max(1u, cpu_count / 8)) {}

void AnswerWatch::RecordAnswerTime(std::chrono::steady_clock::duration elapsed) {
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  const uint32_t sample = static_cast<uint32_t>(std::clamp<int64_t>(us, 0, kSampleCapUs));
  const uint32_t old = estimate_us_.load(std::memory_order_relaxed);
  // The first sample is taken whole, later ones move the estimate by an eighth of the difference:
  // 800 and 1600 give 900.
  const uint32_t next =
      old == kUnknown ? sample
                      : static_cast<uint32_t>(static_cast<int64_t>(old) +
                                              (static_cast<int64_t>(sample) - static_cast<int64_t>(old)) / 8);
  estimate_us_.store(next, std::memory_order_relaxed);
}

std::chrono::microseconds AnswerWatch::WatchTime() const {
  const uint32_t estimate = estimate_us_.load(std::memory_order_relaxed);
  if (estimate == kUnknown || estimate > static_cast<uint32_t>(kMaxWatch.count())) {
    return std::chrono::microseconds{0};
  }
  return std::min(kMaxWatch, 2 * std::chrono::microseconds{estimate} + kWatchSlack);
}

bool AnswerWatch::Watch(const std::function<bool()>& answered) {
  const std::chrono::microseconds time = WatchTime();
  if (time.count() == 0) return false;
  // Take a watcher's place, or sleep at once when all are taken.
  unsigned watching = watchers_.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads watching, so the limit is tested again before each try.
    if (watching >= max_watchers_) return false;
  } while (!watchers_.compare_exchange_weak(watching, watching + 1, std::memory_order_relaxed));
  const bool seen = YieldWatch(answered, std::chrono::steady_clock::now() + time);
  watchers_.fetch_sub(1, std::memory_order_relaxed);
  return seen;
}

}  // namespace corvane::vantor
