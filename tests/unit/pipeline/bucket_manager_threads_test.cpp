// The bucket pool with real caller threads, and with the service's own
// worker threads asking a refserver.
#include "pipeline/bucket_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "config/vt_configure.h"
#include "fixtures/ref_server.h"
#include "pipeline/cloud_query_thread.h"
#include "pipeline/connection_pool.h"
#include "pipeline/query_connection.h"
#include "pool_test_support.h"
#include "support/latch.h"
#include "vantorlib.h"
#include "worker_test_support.h"

namespace corvane::vantor::test {
namespace {

constexpr uint32_t kLongWait = 60000;  // ms; only a hang would reach it

// A pool with its caches on and a refserver for its workers to ask.
class BucketManagerWorkerThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { VT_START_OR_SKIP(server_); }

  // The server answers `uri` with "answer:<uri>", after `delay_ms`, cacheable
  // for `max_age` seconds when that is set.
  void Serve(const std::string& uri, std::optional<long long> max_age = {}, int delay_ms = 0) {
    ASSERT_TRUE(server_.AddRule(
        {.path = "/" + uri, .body = "answer:" + uri, .max_age = max_age, .delay_ms = delay_ms}));
  }
  size_t Asked() { return server_.requests().size(); }

  fixtures::RefServer server_{fixtures::RefServerOptions{.tls = true}};
};

TEST_F(BucketManagerWorkerThreadsTest, CallersAskingOneUriShareOneBucketAndOneQueuedId) {
  constexpr int kCallers = 16;
  Serve("vnr/shared");
  std::shared_ptr<BucketManager> pool = MakePoolWithCache(10);
  support::Latch start(kCallers), queried(kCallers);
  std::vector<KRDStatus> rcs(kCallers);
  std::vector<uint64_t> ids(kCallers, kNoBucket);
  std::vector<std::string> bodies(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      BucketTicket ticket;
      rcs[i] = pool->Query(MakeQuery("vnr/shared"), &ticket);
      ids[i] = ticket.Id();
      queried.count_down();
      WaitOutcome w = WaitOutcome::kFailed;
      ticket.Wait(kLongWait, &w);
      bool has = false;
      ticket.HasResult(&has);
      if (w == WaitOutcome::kSignaled && has) bodies[i] = BodyOf(ticket);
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
    Workers workers(pool, server_, 1);  // one answer wakes every caller
    for (auto& t : callers) t.join();
  }
  EXPECT_EQ(Asked(), 1u);
  for (const std::string& body : bodies) EXPECT_EQ(body, "answer:vnr/shared");
  EXPECT_TRUE(pool->AllBucketsAreFreed());
}

TEST_F(BucketManagerWorkerThreadsTest, CallerReleasingBeforeThePop) {
  Serve("vnr/early", 60);
  std::shared_ptr<BucketManager> pool = MakePoolWithCache(4);
  std::thread caller([&] {
    BucketTicket ticket;
    ASSERT_EQ(pool->Query(MakeQuery("vnr/early"), &ticket), KRD_OK);
    WaitOutcome w = WaitOutcome::kSignaled;
    ticket.Wait(0, &w);
    EXPECT_EQ(w, WaitOutcome::kTimeout);
  });
  caller.join();
  Workers workers(pool, server_, 1);
  // The abandoned bucket stays busy until a worker takes and discards it.
  ASSERT_TRUE(Eventually([&] { return pool->AllBucketsAreFreed(); }));
  EXPECT_EQ(pool->QueuedCount(), 0u);
  EXPECT_EQ(Asked(), 0u);
  // Asked again, the question gets a bucket of its own and an answer.
  BucketTicket again;
  ASSERT_EQ(pool->Query(MakeQuery("vnr/early"), &again), KRD_OK);
  EXPECT_EQ(WaitOn(again, kLongWait), WaitOutcome::kSignaled);
  EXPECT_EQ(BodyOf(again), "answer:vnr/early");
}

TEST_F(BucketManagerWorkerThreadsTest, CallerReleasingWhileTheWorkerSends) {
  Serve("vnr/during", 60, /*delay_ms=*/500);
  std::shared_ptr<BucketManager> pool = MakePoolWithCache(4);
  Workers workers(pool, server_, 1);
  std::thread caller([&] {
    BucketTicket ticket;
    ASSERT_EQ(pool->Query(MakeQuery("vnr/during"), &ticket), KRD_OK);
    // The server holds the answer back: the worker is sending.
    ASSERT_EQ(server_.WaitForRequests(1).size(), 1u);
  });
  caller.join();
  // The answer, stored into the abandoned bucket, frees it.
  ASSERT_TRUE(Eventually([&] { return pool->AllBucketsAreFreed(); }));
  // The answer reached the result cache all the same.
  BucketTicket cached;
  ASSERT_EQ(pool->Query(MakeQuery("vnr/during"), &cached), KRD_BM_CACHED);
  EXPECT_EQ(BodyOf(cached), "answer:vnr/during");
  cached.Release();
  EXPECT_TRUE(pool->AllBucketsAreFreed());
}

TEST_F(BucketManagerWorkerThreadsTest, CallerReleasingAfterTheAnswer) {
  Serve("vnr/after");
  std::shared_ptr<BucketManager> pool = MakePoolWithCache(4);
  Workers workers(pool, server_, 1);
  std::thread caller([&] {
    BucketTicket ticket;
    ASSERT_EQ(pool->Query(MakeQuery("vnr/after"), &ticket), KRD_OK);
    EXPECT_EQ(WaitOn(ticket, kLongWait), WaitOutcome::kSignaled);
    EXPECT_TRUE(HasResult(ticket));
    EXPECT_EQ(BodyOf(ticket), "answer:vnr/after");
    EXPECT_FALSE(pool->AllBucketsAreFreed());
    ticket.Release();
    EXPECT_TRUE(pool->AllBucketsAreFreed());
  });
  caller.join();
}

TEST(BucketManagerThreadsTest, PoolOfTwoRefusesASecondQuestionInFlight) {
  BucketManager pool(QuietLog(), 2);
  support::Latch first_holds(1), second_done(1);
  std::thread first([&] {
    BucketTicket ticket;
    EXPECT_EQ(pool.Query(MakeQuery("vnr/first"), &ticket), KRD_OK);
    EXPECT_EQ(ticket.Id(), 1u);
    first_holds.count_down();
    second_done.wait();
  });
  std::thread second([&] {
    first_holds.wait();
    BucketTicket ticket;
    EXPECT_EQ(pool.Query(MakeQuery("vnr/second"), &ticket), KRD_FULL_ERROR);
    EXPECT_FALSE(ticket.Holds());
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
  BucketTicket held;
  ASSERT_EQ(pool.Query(MakeQuery("vnr/held"), &held), KRD_OK);
  KRDStatus rc = KRD_FAIL;
  std::thread waiter([&] {
    BucketTicket ticket;
    rc = pool.Query(MakeQuery("vnr/waiting"), &ticket);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  held.Release();
  uint64_t popped = 0;
  EXPECT_EQ(pool.GetNewQuery(&popped, nullptr), KRD_FAIL);  // frees the bucket
  waiter.join();
  EXPECT_EQ(rc, KRD_OK);
}

TEST(BucketManagerThreadsTest, ForcedCompleteEventWakesWaitersThatFindNoResult) {
  constexpr int kWaiters = 4;
  auto pool = MakePoolWithCache(4);
  support::Latch queried(kWaiters);
  std::atomic<int> woke_without_result{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      BucketTicket ticket;
      ASSERT_NE(pool->Query(MakeQuery("vnr/stopping"), &ticket), KRD_FULL_ERROR);
      queried.count_down();
      WaitOutcome w = WaitOutcome::kFailed;
      ticket.Wait(kLongWait, &w);
      bool has = true;
      ticket.HasResult(&has);
      if (w == WaitOutcome::kSignaled && !has) ++woke_without_result;
    });
  }
  queried.wait();
  uint64_t id = kNoBucket;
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
TEST_F(BucketManagerWorkerThreadsTest, MixedTrafficLeavesThePoolClean) {
  constexpr int kCallers = 8;
  constexpr int kRounds = 150;
  const std::vector<std::string> uris = {"vnr/m0", "vnr/m1", "vnr/m2", "vnr/m3", "vnr/m4"};
  for (const std::string& uri : uris) Serve(uri);
  std::shared_ptr<BucketManager> pool = MakePoolWithCache(40);
  {
    Workers workers(pool, server_, 2);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&, c] {
        std::mt19937 rng(c);
        for (int r = 0; r < kRounds; ++r) {
          BucketTicket ticket;
          const KRDStatus rc = pool->Query(MakeQuery(uris[rng() % uris.size()]), &ticket);
          if (rc == KRD_FULL_ERROR) continue;
          WaitOutcome w = WaitOutcome::kSignaled;
          ticket.Wait(rng() % 3, &w);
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
    BucketTicket fresh;
    EXPECT_EQ(pool->Query(MakeQuery(uri), &fresh), KRD_OK) << uri;
  }
}

}  // namespace
}  // namespace corvane::vantor::test
