// The one-word mutex, WordMutex: exclusion among threads that contend for it
// all the time (waiters sleep and are woken), and try_lock while another
// thread holds it. Every build makes WordMutex (FastMutex is it, or a
// std::mutex with VANTOR_PLAIN_SYNC), so the ThreadSanitizer build tests the
// device too.
//
// Run them pinned as well (taskset -c 0,1): with more threads than cores a
// holder is often preempted inside the section, and the others then pile up
// on the lock and sleep. A lock that lets two threads in shows as a mark in
// the guarded record or a lost update; one whose giving back does not
// publish the holder's writes is a data race that ThreadSanitizer reports.
#include "platform/fast_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/latch.h"

namespace corvane::vantor {
namespace {

// The mutex under test lives on the heap: ThreadSanitizer keeps what it learnt
// about a stack address after the object there is gone, and a stale record at
// the lock's address can order the threads for it and hide the race.
std::unique_ptr<WordMutex> NewMutex() { return std::make_unique<WordMutex>(); }

// What the lock guards, written and read back in several plain steps.
// volatile makes each step a load or store of its own (the compiler may not
// fold a read-back into the write before it); it makes nothing atomic.
struct Guarded {
  volatile int owner = 0;  // the thread inside, 0 when none
  volatile int slots[8] = {};
  volatile int64_t count = 0;
};

TEST(WordMutexTest, ContendingThreadsAreNeverInsideTogether) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 50000;
  constexpr int kYieldEvery = 16;  // gives the core away while holding
  const auto mutex = NewMutex();
  Guarded guarded;
  std::vector<int64_t> overlaps(kThreads, 0);  // each thread counts its own
  support::Latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int id = t + 1;
      int64_t seen = 0;
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<WordMutex> hold(*mutex);
        if (guarded.owner != 0) ++seen;
        guarded.owner = id;
        for (volatile int& slot : guarded.slots) slot = id;
        if (i % kYieldEvery == 0) std::this_thread::yield();
        for (volatile int& slot : guarded.slots) {
          if (slot != id) ++seen;
        }
        guarded.count = guarded.count + 1;
        if (guarded.owner != id) ++seen;
        guarded.owner = 0;
      }
      overlaps[t] = seen;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(overlaps[t], 0) << "thread " << t + 1;
  const int64_t count = guarded.count;
  EXPECT_EQ(count, int64_t{kThreads} * kRounds);
}

TEST(WordMutexTest, TryLockFailsWhileHeldElsewhereAndAWaiterGetsItOnlyAfter) {
  const auto mutex = NewMutex();
  int phase = 0;  // plain: written by the holder under the lock, read by the waiter under it
  int waiter_saw = -1;
  support::Latch held(1), waiter_calls(1), release(1);
  std::thread holder([&] {
    std::lock_guard<WordMutex> hold(*mutex);
    phase = 1;
    held.count_down();
    release.wait();
    phase = 2;  // the last write before giving the lock back
  });
  held.wait();
  EXPECT_FALSE(mutex->try_lock());

  std::thread waiter([&] {
    waiter_calls.count_down();
    std::lock_guard<WordMutex> hold(*mutex);
    waiter_saw = phase;
  });
  waiter_calls.wait();
  // Gives the waiter time to reach lock() and sleep there. A right lock
  // passes without it; it widens the window in which a lock that does not
  // block lets the waiter in while the holder is still inside.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.count_down();
  holder.join();
  waiter.join();
  EXPECT_EQ(waiter_saw, 2);
  ASSERT_TRUE(mutex->try_lock());
  mutex->unlock();
}

}  // namespace
}  // namespace corvane::vantor
