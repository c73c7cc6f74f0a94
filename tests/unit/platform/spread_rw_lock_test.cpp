// The spread reader-writer lock: readers never see a writer's half-done
// change, with more threads than slots (so some share one), and a writer
// gets in while readers keep coming.
#include "platform/spread_rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvane::vantor {
namespace {

TEST(SpreadRwLockTest, ReadersSeeOnlyWholeChangesWithMoreThreadsThanSlots) {
  SpreadRwLock lock;
  // Two plain fields a writer changes together.
  int64_t a = 0, b = 0;
  constexpr int kReaders = static_cast<int>(SpreadRwLock::kSlots) + 6;
  constexpr int kWrites = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        SpreadSharedGuard shared(lock);
        if (a != b) ++torn;
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // The writer gets in every time although readers never pause.
  for (int w = 0; w < kWrites; ++w) {
    SpreadExclusiveGuard exclusive(lock);
    ++a;
    std::this_thread::yield();
    ++b;
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, kWrites);
  EXPECT_EQ(b, kWrites);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace corvane::vantor
