// The bucket pool with real caller and worker threads.
#include "pipeline/bucket_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "pool_test_support.h"

namespace corvane::vantor::test {
namespace {

constexpr uint64_t kNone = BucketManager::kInvalidBucketId;
constexpr uint32_t kLongWait = 60000;  // ms; only a hang would reach it

// A worker loop as the service runs it: wait for the stop or queue event,
// take one ID, answer "answer:<uri>" with status 200 and `max_age`.
class TestWorker {
 public:
  using Hook = std::function<void(uint64_t id)>;

  TestWorker(BucketManager& pool, int64_t max_age, Hook before_answer = {})
      : pool_(pool), max_age_(max_age), before_answer_(std::move(before_answer)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~TestWorker() { Stop(); }

  void Stop() {
    stop_.Set();
    if (thread_.joinable()) thread_.join();
  }
  int answered() const { return answered_.load(); }
  // Answers whose storing has returned.
  int stored() const { return stored_.load(); }
  int discarded() const { return discarded_.load(); }

 private:
  void Run() {
    for (;;) {
      if (Event::WaitAny(stop_, pool_.GetQueueEvent(), kInfinite) == WaitResult::kFirst) return;
      uint64_t id = kNone;
      const QUERY_INFO* query = nullptr;
      const KRDStatus rc = pool_.GetNewQuery(&id, &query);
      if (rc == KRD_FAIL) ++discarded_;
      if (rc != KRD_OK) continue;
      if (before_answer_) before_answer_(id);
      // Counted before the answer is published: a caller woken by it may read
      // the count at once.
      ++answered_;
      pool_.CheckAndSetResult(id, Bytes("answer:" + query->uri), Answer(200), max_age_, false);
      ++stored_;
    }
  }

  BucketManager& pool_;
  const int64_t max_age_;
  Hook before_answer_;
  Event stop_{true, false};
  std::atomic<int> answered_{0};
  std::atomic<int> discarded_{0};
  std::atomic<int> stored_{0};
  std::thread thread_;
};

// Polls `done` until it holds or a generous deadline passes.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(BucketManagerThreadsTest, CallersAskingOneUriShareOneBucketAndOneQueuedId) {
  constexpr int kCallers = 16;
  auto pool = MakePoolWithCache(10);
  std::latch start(kCallers), queried(kCallers);
  std::vector<KRDStatus> rcs(kCallers);
  std::vector<uint64_t> ids(kCallers, kNone);
  std::vector<std::string> bodies(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      rcs[i] = pool->Query(MakeQuery("vnr/shared"), &ids[i]);
      queried.count_down();
      WaitOutcome w = WaitOutcome::kFailed;
      pool->WaitBucket(ids[i], kLongWait, &w);
      bool has = false;
      pool->HasResult(ids[i], &has);
      if (w == WaitOutcome::kSignaled && has) bodies[i] = BodyOf(*pool, ids[i]);
      pool->ReleaseBucket(ids[i]);
    });
  }
  queried.wait();
  EXPECT_EQ(pool->QueuedCount(), 1u);
  int fresh = 0;
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(ids[i], ids[0]);
    EXPECT_TRUE(rcs[i] == KRD_OK || rcs[i] == KRD_BM_DUPLICATE) << rcs[i];
    fresh += rcs[i] == KRD_OK;
  }
  EXPECT_EQ(fresh, 1);
  {
    TestWorker worker(*pool, 0);  // one answer wakes every caller
    for (auto& t : callers) t.join();
    EXPECT_EQ(worker.answered(), 1);
  }
  for (const std::string& body : bodies) EXPECT_EQ(body, "answer:vnr/shared");
  EXPECT_TRUE(pool->AllBucketsAreFreed());
}

TEST(BucketManagerThreadsTest, CallerReleasingBeforeThePop) {
  auto pool = MakePoolWithCache(4);
  uint64_t id = kNone;
  std::thread caller([&] {
    ASSERT_EQ(pool->Query(MakeQuery("vnr/early"), &id), KRD_OK);
    WaitOutcome w = WaitOutcome::kSignaled;
    pool->WaitBucket(id, 0, &w);
    EXPECT_EQ(w, WaitOutcome::kTimeout);
    pool->ReleaseBucket(id);
  });
  caller.join();
  TestWorker worker(*pool, 60);
  ASSERT_TRUE(Eventually([&] { return worker.discarded() == 1; }));
  EXPECT_EQ(worker.answered(), 0);
  EXPECT_TRUE(pool->AllBucketsAreFreed());
  // Asked again, the question gets a bucket of its own and an answer.
  uint64_t again = kNone;
  ASSERT_EQ(pool->Query(MakeQuery("vnr/early"), &again), KRD_OK);
  WaitOutcome w = WaitOutcome::kFailed;
  ASSERT_EQ(pool->WaitBucket(again, kLongWait, &w), KRD_OK);
  EXPECT_EQ(w, WaitOutcome::kSignaled);
  EXPECT_EQ(BodyOf(*pool, again), "answer:vnr/early");
  pool->ReleaseBucket(again);
}

TEST(BucketManagerThreadsTest, CallerReleasingWhileTheWorkerSends) {
  auto pool = MakePoolWithCache(4);
  std::latch popped(1), go(1);
  TestWorker worker(*pool, 60, [&](uint64_t) {
    popped.count_down();
    go.wait();
  });
  uint64_t id = kNone;
  std::thread caller([&] {
    ASSERT_EQ(pool->Query(MakeQuery("vnr/during"), &id), KRD_OK);
    popped.wait();
    pool->ReleaseBucket(id);
    go.count_down();
  });
  caller.join();
  ASSERT_TRUE(Eventually([&] { return worker.stored() == 1; }));
  EXPECT_TRUE(pool->AllBucketsAreFreed());
  // The answer reached the result cache all the same.
  uint64_t cached = kNone;
  ASSERT_EQ(pool->Query(MakeQuery("vnr/during"), &cached), KRD_BM_CACHED);
  EXPECT_EQ(BodyOf(*pool, cached), "answer:vnr/during");
  pool->ReleaseBucket(cached);
  EXPECT_TRUE(pool->AllBucketsAreFreed());
}

TEST(BucketManagerThreadsTest, CallerReleasingAfterTheAnswer) {
  auto pool = MakePoolWithCache(4);
  TestWorker worker(*pool, 0);
  std::thread caller([&] {
    uint64_t id = kNone;
    ASSERT_EQ(pool->Query(MakeQuery("vnr/after"), &id), KRD_OK);
    WaitOutcome w = WaitOutcome::kFailed;
    ASSERT_EQ(pool->WaitBucket(id, kLongWait, &w), KRD_OK);
    EXPECT_EQ(w, WaitOutcome::kSignaled);
    bool has = false;
    pool->HasResult(id, &has);
    EXPECT_TRUE(has);
    EXPECT_EQ(BodyOf(*pool, id), "answer:vnr/after");
    EXPECT_FALSE(pool->AllBucketsAreFreed());
    pool->ReleaseBucket(id);
    EXPECT_TRUE(pool->AllBucketsAreFreed());
  });
  caller.join();
}

TEST(BucketManagerThreadsTest, PoolOfTwoRefusesASecondQuestionInFlight) {
  BucketManager pool(QuietLog(), 2);
  std::latch first_holds(1), second_done(1);
  std::thread first([&] {
    uint64_t id = kNone;
    EXPECT_EQ(pool.Query(MakeQuery("vnr/first"), &id), KRD_OK);
    EXPECT_EQ(id, 1u);
    first_holds.count_down();
    second_done.wait();
    pool.ReleaseBucket(id);
  });
  std::thread second([&] {
    first_holds.wait();
    uint64_t id = 0;
    EXPECT_EQ(pool.Query(MakeQuery("vnr/second"), &id), KRD_FULL_ERROR);
    EXPECT_EQ(id, kNone);
    second_done.count_down();
  });
  first.join();
  second.join();
  uint64_t id = 0;
  EXPECT_EQ(pool.GetNewQuery(&id, nullptr), KRD_FAIL);  // the abandoned first question
  EXPECT_TRUE(pool.AllBucketsAreFreed());
}

TEST(BucketManagerThreadsTest, BucketFreedDuringThePauseServesTheSecondAttempt) {
  BucketManager pool(QuietLog(), 2);
  uint64_t held = kNone;
  ASSERT_EQ(pool.Query(MakeQuery("vnr/held"), &held), KRD_OK);
  KRDStatus rc = KRD_FAIL;
  std::thread waiter([&] {
    uint64_t id = kNone;
    rc = pool.Query(MakeQuery("vnr/waiting"), &id);
    if (rc == KRD_OK) pool.ReleaseBucket(id);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pool.ReleaseBucket(held);
  uint64_t popped = 0;
  EXPECT_EQ(pool.GetNewQuery(&popped, nullptr), KRD_FAIL);  // frees the bucket
  waiter.join();
  EXPECT_EQ(rc, KRD_OK);
}

TEST(BucketManagerThreadsTest, ForcedCompleteEventWakesWaitersThatFindNoResult) {
  constexpr int kWaiters = 4;
  auto pool = MakePoolWithCache(4);
  std::latch queried(kWaiters);
  std::atomic<int> woke_without_result{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      uint64_t id = kNone;
      ASSERT_NE(pool->Query(MakeQuery("vnr/stopping"), &id), KRD_FULL_ERROR);
      queried.count_down();
      WaitOutcome w = WaitOutcome::kFailed;
      pool->WaitBucket(id, kLongWait, &w);
      bool has = true;
      pool->HasResult(id, &has);
      if (w == WaitOutcome::kSignaled && !has) ++woke_without_result;
      pool->ReleaseBucket(id);
    });
  }
  queried.wait();
  uint64_t id = kNone;
  const QUERY_INFO* query = nullptr;
  ASSERT_EQ(pool->GetNewQuery(&id, &query), KRD_OK);  // in work, never answered yet
  pool->SetAllBucketsCompleteEvent();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke_without_result.load(), kWaiters);
  EXPECT_FALSE(pool->AllBucketsAreFreed());
  // The late answer finds nobody and frees the bucket.
  EXPECT_EQ(pool->CheckAndSetResult(id, Bytes("late"), Answer(200), 0, false), KRD_OK);
  EXPECT_TRUE(pool->AllBucketsAreFreed());
}

// Callers with short waits against two workers: every release timing occurs.
// Afterwards every bucket is free and no question is left registered.
TEST(BucketManagerThreadsTest, MixedTrafficLeavesThePoolClean) {
  constexpr int kCallers = 8;
  constexpr int kRounds = 150;
  const std::vector<std::string> uris = {"vnr/m0", "vnr/m1", "vnr/m2", "vnr/m3", "vnr/m4"};
  auto pool = MakePoolWithCache(40);
  {
    TestWorker w1(*pool, 0), w2(*pool, 0);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&, c] {
        std::mt19937 rng(c);
        for (int r = 0; r < kRounds; ++r) {
          uint64_t id = kNone;
          const KRDStatus rc = pool->Query(MakeQuery(uris[rng() % uris.size()]), &id);
          if (rc == KRD_FULL_ERROR) continue;
          WaitOutcome w = WaitOutcome::kSignaled;
          pool->WaitBucket(id, rng() % 3, &w);
          pool->ReleaseBucket(id);
        }
      });
    }
    for (auto& t : callers) t.join();
  }
  // Workers stopped: whatever is still queued was abandoned.
  uint64_t id = 0;
  while (pool->GetNewQuery(&id, nullptr) != KRD_EMPTY_ERROR) {
  }
  EXPECT_TRUE(pool->AllBucketsAreFreed());
  for (const std::string& uri : uris) {
    uint64_t fresh = kNone;
    EXPECT_EQ(pool->Query(MakeQuery(uri), &fresh), KRD_OK) << uri;
  }
}

}  // namespace
}  // namespace corvane::vantor::test
