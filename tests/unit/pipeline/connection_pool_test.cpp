// Callers beyond a handle's connections: they wait in line for one and send
// their own questions on it, first come, first served; a caller whose
// deadline passes leaves the line, its question going to the workers; a stop
// ends every wait.
#include "pipeline/connection_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/ref_server.h"
#include "pipeline/bucket_manager.h"
#include "pool_test_support.h"
#include "support/latch.h"
#include "worker_test_support.h"

namespace corvane::vantor::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using AskResult = ConnectionPool::AskResult;

constexpr auto kLong = std::chrono::seconds(60);  // only a hang would reach it
// Slack for waking and sanitizer builds on two cores.
constexpr auto kSlack = std::chrono::seconds(3);

class ConnectionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { VT_START_OR_SKIP(server_); }

  // A new question for `uri`, its bucket left unqueued as a caller that sends
  // it itself leaves it, asked on `connections` with `wait` to spare.
  AskResult AskNew(ConnectionPool& connections, const std::string& uri, Clock::duration wait,
                   BucketTicket* ticket) {
    EXPECT_EQ(pool_->Query(MakeQuery(uri), ticket, /*queue=*/false), KRD_OK) << uri;
    return connections.Ask(ticket->Id(), Clock::now() + wait);
  }

  static bool Answered(const BucketTicket& ticket) {
    bool has = false;
    return ticket.HasResult(&has) == KRD_OK && has;
  }

  fixtures::RefServer server_{fixtures::RefServerOptions{.tls = true}};
  std::shared_ptr<BucketManager> pool_ = MakePoolWithCache(64);
};

TEST_F(ConnectionPoolTest, CallersBeyondTheConnectionsAreServedInArrivalOrder) {
  constexpr int kCallers = 6;
  Workers workers(pool_, server_, /*connections=*/1, /*workers=*/0);
  ConnectionPool& connections = workers.connections();
  QueryConnection* held = connections.TryBorrow();
  ASSERT_NE(held, nullptr);
  std::vector<BucketTicket> tickets(kCallers);
  std::vector<AskResult> results(kCallers, AskResult::kNoConnection);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      results[i] = AskNew(connections, "fifo/" + std::to_string(i), kLong, &tickets[i]);
    });
    // The next one comes once this one is in line.
    EXPECT_TRUE(Eventually([&] { return connections.WaitingCount() == size_t(i) + 1; }));
  }
  EXPECT_EQ(server_.requests().size(), 0u);
  connections.GiveBack(held, /*wake_worker=*/true);
  for (auto& t : callers) t.join();

  EXPECT_EQ(connections.WaitingCount(), 0u);
  EXPECT_EQ(connections.IdleCount(), 1u);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), size_t{kCallers});
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(requests[i].path, "/fifo/" + std::to_string(i));
    EXPECT_EQ(requests[i].conn, requests[0].conn);
    EXPECT_EQ(results[i], AskResult::kAnswered);
    EXPECT_EQ(BodyOf(tickets[i]), "refserver answer");
  }
}

// Many callers and queued questions over two connections: every one is
// answered, on no more than the two connections.
TEST_F(ConnectionPoolTest, ManyCallersAndQueuedQuestionsOverTwoConnectionsAreAllAnswered) {
  constexpr int kCallers = 24;
  constexpr int kQueued = 6;
  ASSERT_TRUE(server_.AddRule({.path = "/many/", .body = "many", .delay_ms = 10}));
  Workers workers(pool_, server_, /*connections=*/2);
  ConnectionPool& connections = workers.connections();
  support::Latch start(kCallers + kQueued);
  std::vector<BucketTicket> tickets(kCallers + kQueued);
  std::vector<AskResult> results(kCallers, AskResult::kNoConnection);
  std::vector<WaitOutcome> waits(kQueued, WaitOutcome::kFailed);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers + kQueued; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      const std::string uri = "many/" + std::to_string(i);
      if (i < kCallers) {
        results[i] = AskNew(connections, uri, kLong, &tickets[i]);
      } else {
        // As with TaskTimeout 0: queued for the workers at once.
        EXPECT_EQ(pool_->Query(MakeQuery(uri), &tickets[i]), KRD_OK);
        tickets[i].Wait(static_cast<uint32_t>(milliseconds(kLong).count()), &waits[i - kCallers]);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kCallers + kQueued; ++i) {
    SCOPED_TRACE(i);
    if (i < kCallers) {
      EXPECT_EQ(results[i], AskResult::kAnswered);
    } else {
      EXPECT_EQ(waits[i - kCallers], WaitOutcome::kSignaled);
    }
    EXPECT_EQ(BodyOf(tickets[i]), "many");
  }
  EXPECT_EQ(server_.requests().size(), size_t{kCallers + kQueued});
  EXPECT_LE(server_.accepted_connections(), 2u);
  EXPECT_EQ(connections.WaitingCount(), 0u);
}

// A caller whose deadline passes in line leaves it with nothing done; its
// question, queued as the service then queues it, is still sent by a worker
// for a duplicate and the cache, after the caller who waited behind it.
TEST_F(ConnectionPoolTest, CallerWhoseDeadlinePassesInLineLeavesItsQuestionToTheWorkers) {
  ASSERT_TRUE(server_.AddRule({.path = "/late/", .body = "late", .max_age = 600}));
  Workers workers(pool_, server_, /*connections=*/1);
  ConnectionPool& connections = workers.connections();
  QueryConnection* held = nullptr;
  ASSERT_TRUE(Eventually([&] { return (held = connections.TryBorrow()) != nullptr; }));

  BucketTicket leaving, behind, duplicate;
  AskResult left_with = AskResult::kAnswered, behind_with = AskResult::kNoConnection;
  Clock::duration took{};
  std::thread leaver([&] {
    const auto begin = Clock::now();
    left_with = AskNew(connections, "late/leaves", milliseconds(200), &leaving);
    took = Clock::now() - begin;
  });
  EXPECT_TRUE(Eventually([&] { return connections.WaitingCount() == 1; }));
  std::thread stayer([&] { behind_with = AskNew(connections, "late/stays", kLong, &behind); });
  EXPECT_TRUE(Eventually([&] { return connections.WaitingCount() == 2; }));
  EXPECT_EQ(pool_->Query(MakeQuery("late/leaves"), &duplicate), KRD_BM_DUPLICATE);
  leaver.join();

  EXPECT_EQ(left_with, AskResult::kNoConnection);
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LT(took, milliseconds(200) + kSlack);
  EXPECT_EQ(connections.WaitingCount(), 1u);
  EXPECT_FALSE(Answered(leaving));
  pool_->Enqueue(leaving.Id());
  leaving.Release();

  connections.GiveBack(held, /*wake_worker=*/true);
  stayer.join();
  WaitOutcome w = WaitOutcome::kFailed;
  duplicate.Wait(static_cast<uint32_t>(milliseconds(kLong).count()), &w);
  EXPECT_EQ(w, WaitOutcome::kSignaled);
  EXPECT_EQ(behind_with, AskResult::kAnswered);
  EXPECT_EQ(BodyOf(behind), "late");
  EXPECT_EQ(BodyOf(duplicate), "late");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/late/stays");
  EXPECT_EQ(requests[1].path, "/late/leaves");
  BucketTicket cached;
  EXPECT_EQ(pool_->Query(MakeQuery("late/leaves"), &cached), KRD_BM_CACHED);
}

// A stop ends every wait at once with no answer, for the duplicates too, and
// a caller after it does not wait; nothing is sent.
TEST_F(ConnectionPoolTest, StopEndsEveryWaitWithNoAnswer) {
  for (const bool abort_transfers : {false, true}) {
    SCOPED_TRACE(abort_transfers ? "StopAll" : "EndWaits");
    const std::string prefix = abort_transfers ? "stop-all/" : "end-waits/";
    Workers workers(pool_, server_, /*connections=*/1, /*workers=*/0);
    ConnectionPool& connections = workers.connections();
    QueryConnection* held = connections.TryBorrow();
    ASSERT_NE(held, nullptr);
    constexpr int kCallers = 3;
    std::vector<BucketTicket> tickets(kCallers);
    std::vector<AskResult> results(kCallers, AskResult::kNoConnection);
    std::vector<Clock::time_point> ended(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        results[i] = AskNew(connections, prefix + std::to_string(i), kLong, &tickets[i]);
        ended[i] = Clock::now();
      });
    }
    EXPECT_TRUE(Eventually([&] { return connections.WaitingCount() == kCallers; }));
    BucketTicket duplicate;
    EXPECT_EQ(pool_->Query(MakeQuery(prefix + "0"), &duplicate), KRD_BM_DUPLICATE);

    const auto stop = Clock::now();
    abort_transfers ? connections.StopAll() : connections.EndWaits();
    for (auto& t : callers) t.join();
    for (int i = 0; i < kCallers; ++i) {
      EXPECT_EQ(results[i], AskResult::kAnswered);
      EXPECT_LT(ended[i] - stop, kSlack);
      EXPECT_FALSE(Answered(tickets[i]));
    }
    WaitOutcome w = WaitOutcome::kFailed;
    duplicate.Wait(0, &w);
    EXPECT_EQ(w, WaitOutcome::kSignaled);
    EXPECT_FALSE(Answered(duplicate));

    BucketTicket after;
    EXPECT_EQ(AskNew(connections, prefix + "after", kLong, &after), AskResult::kAnswered);
    EXPECT_FALSE(Answered(after));
    connections.GiveBack(held, /*wake_worker=*/false);
    EXPECT_EQ(connections.WaitingCount(), 0u);
    EXPECT_EQ(server_.requests().size(), 0u);
  }
}

}  // namespace
}  // namespace corvane::vantor::test
