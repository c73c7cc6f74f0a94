// The process-shared slot lock: exclusion between threads, its bounded tries,
// and taking back a lock whose holder process was killed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "holder_process.h"
#include "platform/pid_cache.h"
#include "platform/process_liveness.h"
#include "platform/shared_memory.h"

namespace corvane::vantor {
namespace {

using namespace std::chrono_literals;

constexpr auto kTry = 1ms;

struct alignas(8) Slot {
  unsigned char bytes[kSharedSlotLockBytes];
};

TEST(SharedSlotLockTest, ExclusiveShutsOutBothSidesOnOtherThreads) {
  Slot slot;
  ConstructSharedSlotLock(&slot);
  ASSERT_TRUE(TryLockSharedSlot(&slot, true, kTry));
  EXPECT_TRUE(SharedSlotHeldBy(&slot, CachedProcessId(), true));
  std::thread other([&] {
    EXPECT_FALSE(TryLockSharedSlot(&slot, true, kTry));
    EXPECT_FALSE(TryLockSharedSlot(&slot, false, kTry));
  });
  other.join();
  UnlockSharedSlot(&slot, true);
  EXPECT_FALSE(SharedSlotHeldBy(&slot, CachedProcessId(), true));
  std::thread again([&] {
    ASSERT_TRUE(TryLockSharedSlot(&slot, false, kTry));
    UnlockSharedSlot(&slot, false);
  });
  again.join();
}

TEST(SharedSlotLockTest, SevenSharedHoldersAtOnceAndNoWriterAmongThem) {
  Slot slot;
  ConstructSharedSlotLock(&slot);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(TryLockSharedSlot(&slot, false, kTry)) << i;
  EXPECT_TRUE(SharedSlotHeldBy(&slot, CachedProcessId(), false));
  EXPECT_FALSE(TryLockSharedSlot(&slot, false, kTry));  // the eighth: no word left
  EXPECT_FALSE(TryLockSharedSlot(&slot, true, kTry));   // this process's readers live
  UnlockSharedSlot(&slot, false);
  EXPECT_TRUE(TryLockSharedSlot(&slot, false, kTry));
  for (int i = 0; i < 7; ++i) UnlockSharedSlot(&slot, false);
  EXPECT_FALSE(SharedSlotHeldBy(&slot, CachedProcessId(), false));
  ASSERT_TRUE(TryLockSharedSlot(&slot, true, kTry));
  UnlockSharedSlot(&slot, true);
}

// Writers and readers on several threads: every write that got the lock is
// seen whole, and none is lost.
TEST(SharedSlotLockTest, ThreadsUnderTheLockLoseNoUpdate) {
  Slot slot;
  ConstructSharedSlotLock(&slot);
  uint64_t a = 0, b = 0;  // plain: only the lock orders them
  std::atomic<uint64_t> written{0}, torn{0};
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  constexpr auto kShortTry = 20us;  // a holder descheduled costs a dropped round
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const bool exclusive = (i + t) % 3 != 0;
        if (!TryLockSharedSlot(&slot, exclusive, kShortTry)) continue;
        if (exclusive) {
          ++a;
          ++b;
          written.fetch_add(1, std::memory_order_relaxed);
        } else if (a != b) {
          torn.fetch_add(1, std::memory_order_relaxed);
        }
        UnlockSharedSlot(&slot, exclusive);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(a, written.load());
  EXPECT_EQ(b, written.load());
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_GT(written.load(), 0u);
}

// Words that cannot be a process's id (a block filled with 0xFF) hold nothing.
TEST(SharedSlotLockTest, WordsThatAreNoProcessAreTakenBack) {
  Slot slot;
  std::memset(&slot, 0xFF, sizeof slot);
  ASSERT_TRUE(TryLockSharedSlot(&slot, true, kTry));
  UnlockSharedSlot(&slot, true);
  std::memset(&slot, 0xFF, sizeof slot);
  ASSERT_TRUE(TryLockSharedSlot(&slot, false, kTry));
  UnlockSharedSlot(&slot, false);
}

TEST(ProcessLivenessTest, OwnProcessLivesAndNoIdIsGone) {
  EXPECT_FALSE(ProcessIsGone(CachedProcessId()));
  EXPECT_TRUE(ProcessIsGone(0));
  EXPECT_TRUE(ProcessIsGone(-1));
}

// A second process holds a lock of a block both map; while it lives the
// lock stays its own, and once it is killed the lock is taken back.
class SharedSlotLockProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    name_ =
        "VantorSlotLockTest" + std::to_string(CachedProcessId()) + "_" + std::to_string(serial++);
    RemoveSharedMemory(name_);
    std::error_code error;
    ASSERT_EQ(block_.Open(name_, kSharedSlotLockBytes, &error), SharedMemoryOpen::kCreated)
        << error.message();
    ConstructSharedSlotLock(block_.data());
  }
  void TearDown() override {
    block_.Close();
    RemoveSharedMemory(name_);
  }

  std::string name_;
  SharedMemoryBlock block_;
};

TEST_F(SharedSlotLockProcessTest, LockOfAKilledHolderIsTakenBack) {
  const struct {
    const char* what;
    bool child_exclusive;
    bool parent_exclusive;
  } cases[] = {
      {"writer killed, writer after", true, true},
      {"writer killed, reader after", true, false},
      {"reader killed, writer after", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform_test::HolderProcess holder;
    ASSERT_TRUE(holder.Start(name_, c.child_exclusive)) << holder.error();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!SharedSlotHeldBy(block_.data(), holder.pid(), c.child_exclusive) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(SharedSlotHeldBy(block_.data(), holder.pid(), c.child_exclusive));
    EXPECT_FALSE(ProcessIsGone(holder.pid()));

    // Alive: the try fails within its bound, without taking anything.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TryLockSharedSlot(block_.data(), c.parent_exclusive, kTry));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(SharedSlotHeldBy(block_.data(), holder.pid(), c.child_exclusive));

    ASSERT_TRUE(holder.Kill()) << holder.error();
    EXPECT_TRUE(ProcessIsGone(holder.pid()));
    ASSERT_TRUE(TryLockSharedSlot(block_.data(), c.parent_exclusive, kTry));
    EXPECT_FALSE(SharedSlotHeldBy(block_.data(), holder.pid(), c.child_exclusive));
    UnlockSharedSlot(block_.data(), c.parent_exclusive);
    ASSERT_TRUE(TryLockSharedSlot(block_.data(), true, kTry));  // nothing left behind
    UnlockSharedSlot(block_.data(), true);
  }
}

}  // namespace
}  // namespace corvane::vantor
