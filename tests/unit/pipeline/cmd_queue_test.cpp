#include "pipeline/cmd_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvane::vantor {
namespace {

TEST(CCmdQueueTest, KeepsIdsInOrderAndReportsEmpty) {
  CCmdQueue queue;
  uint64_t id = 99;
  EXPECT_EQ(queue.Pop(&id), KRD_EMPTY_ERROR);
  EXPECT_EQ(id, 99u);
  for (uint64_t i = 1; i <= 7; ++i) queue.Push(i);
  EXPECT_EQ(queue.Size(), 7u);
  for (uint64_t i = 1; i <= 7; ++i) {
    ASSERT_EQ(queue.Pop(&id), KRD_OK);
    EXPECT_EQ(id, i);
  }
  EXPECT_EQ(queue.Pop(&id), KRD_EMPTY_ERROR);
}

TEST(CCmdQueueTest, EventLetsOneWaiterThroughPerPushAndReArmsWhileIdsRemain) {
  CCmdQueue queue;
  EXPECT_FALSE(queue.GetEvent().Wait(0));
  queue.Push(1);
  queue.Push(2);  // the event was set already: one signal for two IDs
  ASSERT_TRUE(queue.GetEvent().Wait(0));
  EXPECT_FALSE(queue.GetEvent().Wait(0));  // auto-reset
  uint64_t id = 0;
  ASSERT_EQ(queue.Pop(&id), KRD_OK);
  // An ID is left: the next waiter is let through.
  ASSERT_TRUE(queue.GetEvent().Wait(0));
  ASSERT_EQ(queue.Pop(&id), KRD_OK);
  EXPECT_EQ(id, 2u);
  EXPECT_FALSE(queue.GetEvent().Wait(0));
}

// Workers that take one ID per wake-up drain a burst pushed while they were
// all busy, without any further push.
TEST(CCmdQueueTest, BurstIsDrainedByOneIdPerWakeUp) {
  constexpr int kWorkers = 5, kIds = 7;
  CCmdQueue queue;
  Event stop(true, false);
  std::atomic<int> taken{0};
  for (uint64_t i = 1; i <= kIds; ++i) queue.Push(i);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      while (Event::WaitAny(stop, queue.GetEvent(), kInfinite) == WaitResult::kSecond) {
        uint64_t id = 0;
        if (queue.Pop(&id) == KRD_OK && ++taken == kIds) stop.Set();
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(taken.load(), kIds);
  EXPECT_EQ(queue.Size(), 0u);
}

}  // namespace
}  // namespace corvane::vantor
