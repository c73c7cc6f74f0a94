// The one-word mutex: exclusion under contention (waiters sleep and are
// woken), and try_lock while another thread holds it.
#include "platform/fast_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::vantor {
namespace {

TEST(FastMutexTest, ThreadsTakingItInTurnLoseNoUpdate) {
  FastMutex mutex;
  int64_t counter = 0;  // plain: only the lock orders the updates
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<FastMutex> hold(mutex);
        ++counter;
        if (i % 1000 == 0) std::this_thread::yield();  // make others wait while held
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
}

TEST(FastMutexTest, TryLockFailsWhileHeldElsewhereAndSucceedsAfter) {
  FastMutex mutex;
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    std::lock_guard<FastMutex> hold(mutex);
    held = true;
    while (!release.load()) std::this_thread::yield();
  });
  while (!held.load()) std::this_thread::yield();
  EXPECT_FALSE(mutex.try_lock());
  // A waiter blocks until the holder gives it back.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    std::lock_guard<FastMutex> hold(mutex);
    got = true;
  });
  std::this_thread::yield();
  EXPECT_FALSE(got.load());
  release = true;
  holder.join();
  waiter.join();
  EXPECT_TRUE(got.load());
  ASSERT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace corvane::vantor
