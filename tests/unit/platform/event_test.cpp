#include "platform/event.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::vantor {
namespace {

using namespace std::chrono_literals;

TEST(EventTest, ManualResetStaysSetAutoResetLetsOneThrough) {
  Event manual(true, false);
  Event automatic(false, false);
  EXPECT_FALSE(manual.Wait(0));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));

  automatic.Set();
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(20));
}

TEST(EventTest, WaitAnyPrefersTheFirstAndTimesOut) {
  Event stop(true, false);
  Event work(false, false);
  EXPECT_EQ(Event::WaitAny(stop, work, 10), WaitResult::kTimeout);
  work.Set();
  EXPECT_EQ(Event::WaitAny(stop, work, kInfinite), WaitResult::kSecond);
  EXPECT_FALSE(work.IsSet());  // consumed
  stop.Set();
  work.Set();
  EXPECT_EQ(Event::WaitAny(stop, work, kInfinite), WaitResult::kFirst);
  EXPECT_TRUE(work.IsSet());  // left for someone else
}

// Workers waiting on their own stop event and one shared auto-reset event:
// each Set lets exactly one through, and every signal is taken by someone.
TEST(EventTest, EachAutoResetSignalReachesExactlyOneWaitingWorker) {
  constexpr int kWorkers = 6;
  constexpr int kSignals = 200;
  Event queue(false, false);
  std::vector<std::unique_ptr<Event>> stops;
  for (int i = 0; i < kWorkers; ++i) stops.push_back(std::make_unique<Event>(true, false));
  std::atomic<int> taken{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&, i] {
      while (Event::WaitAny(*stops[i], queue, kInfinite) == WaitResult::kSecond) ++taken;
    });
  }
  for (int n = 1; n <= kSignals; ++n) {
    queue.Set();
    // Wait until this signal was taken before giving the next one, so no two
    // signals merge into one.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (taken.load() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_EQ(taken.load(), n) << "signal " << n << " was not taken";
  }
  for (auto& stop : stops) stop->Set();
  for (auto& w : workers) w.join();
  EXPECT_EQ(taken.load(), kSignals);
}

// A waiter woken for the shared event that leaves through its own stop event
// hands the signal on to another waiter.
TEST(EventTest, SignalOfAStoppingWaiterIsHandedOn) {
  Event queue(false, false);
  Event stop_a(true, false);
  Event stop_b(true, false);
  std::atomic<bool> b_got_it{false};
  std::thread b([&] {
    if (Event::WaitAny(stop_b, queue, 10000) == WaitResult::kSecond) b_got_it = true;
  });
  std::this_thread::sleep_for(50ms);  // b is waiting
  stop_a.Set();
  std::thread a([&] { EXPECT_EQ(Event::WaitAny(stop_a, queue, 10000), WaitResult::kFirst); });
  queue.Set();
  a.join();
  b.join();
  EXPECT_TRUE(b_got_it.load());
}

}  // namespace
}  // namespace corvane::vantor
