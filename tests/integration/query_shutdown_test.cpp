// Stopping and deleting a query handle while its questions are under way:
// waiting callers wake with "no answer", transfers in flight are abandoned
// within the stop budget, and a stop ends the transfers under way at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "query_harness.h"

namespace vt_e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Slack on top of the stop budget for joining, waking and aborting; generous
// for sanitizer builds on small machines.
constexpr auto kSlack = std::chrono::seconds(4);

class QueryShutdownTest : public ServerHandleTest {};

TEST_F(QueryShutdownTest, WaitingQuestionsWakeWhenTheHandleIsDeleted) {
  auto handle =
      Open({{VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, 1}, {VTDL_CONFIG_KEY_TASK_TIMEOUT, 30000}});
  const Question shared = Question::File("asked three times, never answered");
  const Question single = Question::File("asked once, never answered");
  for (const Question* q : {&shared, &single}) {
    ASSERT_TRUE(server_.AddRule({.path = q->rule_path(), .body = "too late", .delay_ms = 15000}));
  }
  std::vector<Answer> answers(4);
  std::vector<std::thread> askers;
  for (size_t i = 0; i < answers.size(); ++i) {
    askers.emplace_back([&, i] { answers[i] = Ask(*handle, i == 0 ? single : shared); });
  }
  ASSERT_EQ(server_.WaitForRequests(2).size(), 2u);

  const auto start = Clock::now();
  EXPECT_EQ(handle->Delete(), VTDL_OK);
  const auto took = Clock::now() - start;
  for (auto& t : askers) t.join();
  EXPECT_LT(took, std::chrono::seconds(1) + kSlack);
  for (const Answer& a : answers) {
    EXPECT_EQ(a.rc, VTDL_NETWORK_ERROR) << a.Describe();
    EXPECT_EQ(a.curl, -1);
    EXPECT_EQ(a.detail, 9999);
    EXPECT_EQ(a.http, 0);
    EXPECT_EQ(a.body, "");
  }
  // The service is gone: no further request was sent.
  EXPECT_EQ(server_.requests().size(), 2u);
}

// Nobody waits any more (the caller timed out) but the worker is still
// sending: deleting the handle abandons the transfer within the budget, and
// a new handle of the same kind serves again.
TEST_F(QueryShutdownTest, DeleteAbandonsATransferInFlight) {
  for (int budget : {0, 1}) {
    SCOPED_TRACE("DeleteHandleDelayTime " + std::to_string(budget));
    const Question slow = Question::File("slow, budget " + std::to_string(budget));
    ASSERT_TRUE(server_.AddRule({.path = slow.rule_path(), .body = "too late", .delay_ms = 15000}));
    auto handle = Open(
        {{VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, budget}, {VTDL_CONFIG_KEY_TASK_TIMEOUT, 100}});
    const Answer a = Ask(*handle, slow);
    EXPECT_EQ(a.rc, VTDL_TIMEOUT) << a.Describe();
    ASSERT_EQ(server_.WaitForRequests(1).size(), 1u);

    const auto start = Clock::now();
    EXPECT_EQ(handle->Delete(), VTDL_OK);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(budget) + kSlack);

    auto again = Open({});
    const Answer fresh = Ask(*again, Question::File("after the delete " + std::to_string(budget)));
    EXPECT_EQ(fresh.rc, VTDL_OK) << fresh.Describe();
    EXPECT_EQ(fresh.body, "refserver answer");
    EXPECT_EQ(again->Delete(), VTDL_OK);
    ASSERT_TRUE(server_.Reset());
  }
}

// A stop request refuses new questions and ends the transfers under way, on
// the caller's own thread and on a worker (a caller that gave up handed its
// transfer over): the waiting caller finds no answer at once, as after a
// delete, and the delete that follows has nothing left to wait for, however
// large its budget and however slow the server.
TEST_F(QueryShutdownTest, StopEndsTheTransfersUnderWay) {
  auto handle = Open({{VTDL_CONFIG_KEY_TASK_TIMEOUT, 20000},
                      {VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, 30},
                      {VTDL_CONFIG_KEY_THREAD_COUNT, 2}});
  const Question waited = Question::File("waited for during the stop");
  const Question abandoned = Question::File("given up before the stop");
  for (const Question* q : {&waited, &abandoned}) {
    ASSERT_TRUE(server_.AddRule({.path = q->rule_path(), .body = "too late", .delay_ms = 25000}));
  }
  ASSERT_EQ(vtSetConfigInteger(handle->id(), VTDL_CONFIG_KEY_TASK_TIMEOUT, 200), VTDL_OK);
  EXPECT_EQ(Ask(*handle, abandoned).rc, VTDL_TIMEOUT);
  ASSERT_EQ(vtSetConfigInteger(handle->id(), VTDL_CONFIG_KEY_TASK_TIMEOUT, 20000), VTDL_OK);
  Answer waiting;
  std::thread asker([&] { waiting = Ask(*handle, waited); });
  ASSERT_EQ(server_.WaitForRequests(2).size(), 2u);

  const auto stop = Clock::now();
  ASSERT_EQ(vtAsyncStopService(handle->id()), VTDL_OK);
  const Answer refused = Ask(*handle, Question::File("asked after the stop"));
  EXPECT_EQ(refused.rc, VTDL_SERVICE_STOPPED);
  asker.join();
  EXPECT_LT(Clock::now() - stop, kSlack);
  EXPECT_EQ(waiting.rc, VTDL_NETWORK_ERROR) << waiting.Describe();
  EXPECT_EQ(waiting.curl, -1);
  EXPECT_EQ(waiting.detail, 9999);
  EXPECT_EQ(waiting.body, "");

  const auto start = Clock::now();
  EXPECT_EQ(handle->Delete(), VTDL_OK);
  EXPECT_LT(Clock::now() - start, kSlack);
  EXPECT_EQ(server_.requests().size(), 2u);
}

// Stop requests on several threads at once, again and again: each returns
// VTDL_OK and the handle's stop budget is counted from one of them.
TEST_F(QueryShutdownTest, StopRequestsOnTwoThreadsAtOnce) {
  for (int round = 0; round < 20; ++round) {
    auto handle = Open({{VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, 2}});
    std::atomic<int> ready{0};
    std::vector<int32_t> status(2, -1);
    std::vector<std::thread> stoppers;
    for (size_t i = 0; i < status.size(); ++i) {
      stoppers.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        status[i] = vtAsyncStopService(handle->id());
      });
    }
    for (auto& t : stoppers) t.join();
    EXPECT_EQ(status, std::vector<int32_t>(2, VTDL_OK));
    const auto start = Clock::now();
    EXPECT_EQ(handle->Delete(), VTDL_OK);
    EXPECT_LT(Clock::now() - start, kSlack);
  }
}

// A record still held when its handle is deleted: the delete waits for it
// within the budget, then goes on; the record no longer hands out the body
// (its bucket is gone) and can still be deleted.
TEST_F(QueryShutdownTest, DeleteWithAnAnswerStillHeld) {
  auto handle = Open({{VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, 1}});
  Answer held = Ask(*handle, Question::File("held across the delete"), /*keep=*/true);
  ASSERT_EQ(held.rc, VTDL_OK) << held.Describe();
  ASSERT_EQ(held.body, "refserver answer");

  const auto start = Clock::now();
  EXPECT_EQ(handle->Delete(), VTDL_OK);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1) + kSlack);

  const uint8_t* body = nullptr;
  int32_t size = -1;
  EXPECT_EQ(vtGetResultBlob(held.record, &body, &size), VTDL_INVALID_PARAM);
  EXPECT_EQ(body, nullptr);
  int32_t http = 0;
  EXPECT_EQ(vtGetResultInteger(held.record, VTDL_RESULT_KEY_HTTP_RETURN_CODE, &http),
            VTDL_INVALID_PARAM);
  EXPECT_EQ(http, 200);
  Release(&held);
}

}  // namespace
}  // namespace vt_e2e
