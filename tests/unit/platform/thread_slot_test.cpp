// Per-thread slots: owned slots are distinct while threads hold them, are
// given back when a thread ends, and counters on shared and owned slots lose
// no addition.
#include "platform/thread_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <set>
#include <thread>
#include <vector>

#include "support/latch.h"

namespace corvane::vantor {
namespace {

TEST(ThreadSlotTest, OwnedSlotsAreDistinctAndGivenBackAndCountsAddUp) {
  // More threads than slots, all alive at once: some share.
  constexpr int kThreads = static_cast<int>(kOwnedThreadSlots) + 16;
  constexpr uint64_t kAdds = 20000;
  std::atomic<uint64_t> counters[kThreadSlots] = {};
  std::vector<size_t> slot(kThreads);
  std::vector<char> owned(kThreads);
  support::Latch all_in(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      slot[t] = ThreadSlot();
      owned[t] = ThreadOwnsSlot();
      all_in.arrive_and_wait();  // every thread holds its slot now
      for (uint64_t i = 0; i < kAdds; ++i)
        AddToSlotCounter(counters[slot[t]], uint64_t{1}, owned[t] != 0);
      EXPECT_EQ(ThreadSlot(), slot[t]);
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<size_t> owned_slots;
  int owners = 0;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_LT(slot[t], kThreadSlots);
    EXPECT_EQ(owned[t] != 0, slot[t] < kOwnedThreadSlots);
    if (owned[t]) {
      ++owners;
      EXPECT_TRUE(owned_slots.insert(slot[t]).second) << "slot " << slot[t] << " owned twice";
    }
  }
  // The main thread and other tests' threads may hold a few slots.
  EXPECT_GE(owners, static_cast<int>(kOwnedThreadSlots) - 8);
  EXPECT_LT(owners, kThreads);
  uint64_t total = 0;
  for (const auto& c : counters) total += c.load();
  EXPECT_EQ(total, kThreads * kAdds);

  // The slots came back: a new thread owns one again.
  bool later_owned = false;
  std::thread([&] { later_owned = ThreadOwnsSlot(); }).join();
  EXPECT_TRUE(later_owned);
}

// A thread-local destructor that runs after the thread gave its owned slot
// back (it was made first, so it ends last) counts in a shared slot: the
// owned one may belong to a new thread by then. What it saw goes to plain
// statics: with mingw-w64's emulated thread_local, a thread's objects are
// freed before their destructors run, so the destructor uses no field.
size_t g_late_slot = kThreadSlots;
bool g_late_owned = true;

struct LateCounter {
  ~LateCounter() {
    g_late_slot = ThreadSlot();
    g_late_owned = ThreadOwnsSlot();
  }
};

TEST(ThreadSlotTest, CodeAfterTheSlotWasGivenBackUsesASharedSlot) {
  size_t early = kThreadSlots;
  bool early_owned = false;
  std::thread([&] {
    thread_local LateCounter counter;
    (void)counter;
    early = ThreadSlot();
    early_owned = ThreadOwnsSlot();
  }).join();
  ASSERT_TRUE(early_owned) << "the test needs a thread that owns its slot";
  EXPECT_LT(early, kOwnedThreadSlots);
  EXPECT_FALSE(g_late_owned);
  EXPECT_GE(g_late_slot, kOwnedThreadSlots);
  EXPECT_LT(g_late_slot, kThreadSlots);
}

}  // namespace
}  // namespace corvane::vantor
