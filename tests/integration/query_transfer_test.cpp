// Where a question's transfer runs: on the caller's thread over an idle
// connection of the handle, or one it waited for when every connection was
// in use; handed over to a worker when the caller's TaskTimeout passes
// mid-transfer, queued for the workers when it passes while the caller
// waits; and how a stop and a delete end transfers that callers are running
// and the waits of those still waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "query_harness.h"
#include "support/latch.h"

namespace vt_e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Slack for waking, joining and sanitizer builds on small machines.
constexpr auto kSlack = std::chrono::seconds(3);

class QueryTransferTest : public ServerHandleTest {};

// The first caller's TaskTimeout passes while its own transfer is under way:
// it times out on time, and the transfer, handed over, still brings the
// answer to the cache and, when there is one, to a duplicate still waiting.
TEST_F(QueryTransferTest, TransferHandedOverAtTaskTimeoutStillAnswers) {
  for (const bool duplicate : {true, false}) {
    SCOPED_TRACE(duplicate ? "a duplicate waits" : "nobody waits");
    const Question q = Question::File(duplicate ? "late, a duplicate waits" : "late, nobody waits");
    ASSERT_TRUE(server_.AddRule(
        {.path = q.rule_path(), .body = "late answer", .max_age = 600, .delay_ms = 900}));
    auto handle = Open({{VTDL_CONFIG_KEY_TASK_TIMEOUT, 200}, {VTDL_CONFIG_KEY_THREAD_COUNT, 1}});

    Answer first;
    Clock::duration first_took{};
    std::thread asker([&] {
      const auto start = Clock::now();
      first = Ask(*handle, q);
      first_took = Clock::now() - start;
    });
    ASSERT_EQ(server_.WaitForRequests(1).size(), 1u);
    Answer joined;
    if (duplicate) {
      ASSERT_EQ(vtSetConfigInteger(handle->id(), VTDL_CONFIG_KEY_TASK_TIMEOUT, 10000), VTDL_OK);
      joined = Ask(*handle, q);
    }
    asker.join();
    EXPECT_EQ(first.rc, VTDL_TIMEOUT) << first.Describe();
    EXPECT_GE(first_took, milliseconds(200));
    EXPECT_LT(first_took, milliseconds(200) + kSlack);
    if (duplicate) {
      EXPECT_EQ(joined.rc, VTDL_OK) << joined.Describe();
      EXPECT_EQ(joined.body, "late answer");
    } else {
      std::this_thread::sleep_for(milliseconds(900) + std::chrono::seconds(1));
    }
    // From the cache alone now.
    ASSERT_EQ(vtSetConfigInteger(handle->id(), VTDL_CONFIG_KEY_ENABLE_CLOUD_SCAN, 0), VTDL_OK);
    const Answer cached = Ask(*handle, q);
    EXPECT_EQ(cached.rc, VTDL_OK) << cached.Describe();
    EXPECT_EQ(cached.body, "late answer");
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(handle->Delete(), VTDL_OK);
    ASSERT_TRUE(server_.Reset());
  }
}

// Callers one after another, each on a thread of its own, send over one kept
// connection although the handle has several.
TEST_F(QueryTransferTest, SequentialCallersShareOneConnection) {
  auto handle = Open({{VTDL_CONFIG_KEY_THREAD_COUNT, 3}});
  for (int i = 0; i < 5; ++i) {
    std::thread([&, i] {
      const Answer a = Ask(*handle, Question::File("sequential " + std::to_string(i)));
      EXPECT_EQ(a.rc, VTDL_OK) << a.Describe();
    }).join();
  }
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) EXPECT_EQ(r.conn, requests.front().conn) << r.path;
  EXPECT_EQ(server_.accepted_connections(), 1u);
}

// With its only connection in use, a second caller waits for it and sends
// its question on it once it is given back.
TEST_F(QueryTransferTest, CallerQueuesWhileEveryConnectionIsInUse) {
  auto handle = Open({{VTDL_CONFIG_KEY_THREAD_COUNT, 1}});
  const Question slow = Question::File("holds the only connection");
  const Question queued = Question::File("waits for the connection");
  ASSERT_TRUE(server_.AddRule({.path = slow.rule_path(), .body = "slow answer", .delay_ms = 600}));
  Answer first;
  std::thread asker([&] { first = Ask(*handle, slow); });
  ASSERT_EQ(server_.WaitForRequests(1).size(), 1u);
  const Answer second = Ask(*handle, queued);
  asker.join();
  EXPECT_EQ(first.rc, VTDL_OK) << first.Describe();
  EXPECT_EQ(first.body, "slow answer");
  EXPECT_EQ(second.rc, VTDL_OK) << second.Describe();
  EXPECT_EQ(second.body, "refserver answer");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, queued.rule_path());
  EXPECT_EQ(requests[1].conn, requests[0].conn);
  // Sent only after the first answer had gone out.
  EXPECT_GE(requests[1].time_ms - requests[0].time_ms, 550);
}

// Callers running their own transfers when the handle is stopped and then
// deleted: the stop lets them go on, the delete waits for them within
// DeleteHandleDelayTime and then aborts them; each ends as a waiting caller
// does (no answer, curl code -1, detail 9999).
TEST_F(QueryTransferTest, StopAndDeleteWhileCallersSend) {
  for (int budget : {0, 1}) {
    SCOPED_TRACE("DeleteHandleDelayTime " + std::to_string(budget));
    auto handle = Open({{VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, budget},
                        {VTDL_CONFIG_KEY_TASK_TIMEOUT, 30000},
                        {VTDL_CONFIG_KEY_THREAD_COUNT, 3}});
    std::vector<Question> questions;
    for (int i = 0; i < 3; ++i) {
      questions.push_back(
          Question::File("never answered " + std::to_string(budget) + "/" + std::to_string(i)));
      ASSERT_TRUE(
          server_.AddRule({.path = questions.back().rule_path(), .body = "x", .delay_ms = 15000}));
    }
    std::vector<Answer> answers(questions.size());
    std::vector<std::thread> askers;
    for (size_t i = 0; i < questions.size(); ++i) {
      askers.emplace_back([&, i] { answers[i] = Ask(*handle, questions[i]); });
    }
    ASSERT_EQ(server_.WaitForRequests(questions.size()).size(), questions.size());
    ASSERT_EQ(vtAsyncStopService(handle->id()), VTDL_OK);
    EXPECT_EQ(Ask(*handle, Question::File("after the stop")).rc, VTDL_SERVICE_STOPPED);

    const auto start = Clock::now();
    EXPECT_EQ(handle->Delete(), VTDL_OK);
    const auto took = Clock::now() - start;
    for (auto& t : askers) t.join();
    // The stop ended the transfers: the delete finds nothing to wait for.
    EXPECT_LT(took, kSlack);
    for (const Answer& a : answers) {
      EXPECT_EQ(a.rc, VTDL_NETWORK_ERROR) << a.Describe();
      EXPECT_EQ(a.curl, -1);
      EXPECT_EQ(a.detail, 9999);
      EXPECT_EQ(a.http, 0);
      EXPECT_EQ(a.body, "");
    }
    EXPECT_EQ(server_.requests().size(), questions.size());
    ASSERT_TRUE(server_.Reset());
  }
}

// Many callers at once over two connections: each is answered, over no
// more than those two.
TEST_F(QueryTransferTest, ManyCallersOverFewConnectionsAreAllAnswered) {
  constexpr int kCallers = 16;
  auto handle = Open({{VTDL_CONFIG_KEY_THREAD_COUNT, 2}});
  std::vector<Question> questions;
  for (int i = 0; i < kCallers; ++i) {
    questions.push_back(Question::File("one of many " + std::to_string(i)));
    ASSERT_TRUE(
        server_.AddRule({.path = questions.back().rule_path(), .body = "many", .delay_ms = 20}));
  }
  corvane::vantor::support::Latch start(kCallers);
  std::vector<Answer> answers(kCallers);
  std::vector<std::thread> askers;
  for (int i = 0; i < kCallers; ++i) {
    askers.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = Ask(*handle, questions[i]);
    });
  }
  for (auto& t : askers) t.join();
  for (const Answer& a : answers) {
    EXPECT_EQ(a.rc, VTDL_OK) << a.Describe();
    EXPECT_EQ(a.body, "many");
  }
  EXPECT_EQ(server_.requests().size(), size_t{kCallers});
  EXPECT_LE(server_.accepted_connections(), 2u);
}

// The only connection stays in use past a waiting caller's TaskTimeout: the
// caller times out on time, as a queued question always did, and its
// question still goes out once the connection is free, for a duplicate that
// joined it and for the cache.
TEST_F(QueryTransferTest, CallerWhoseWaitPassesTaskTimeout) {
  auto handle = Open({{VTDL_CONFIG_KEY_TASK_TIMEOUT, 10000}, {VTDL_CONFIG_KEY_THREAD_COUNT, 1}});
  const Question slow = Question::File("holds the connection past the wait");
  const Question waiting = Question::File("waits past its TaskTimeout");
  ASSERT_TRUE(server_.AddRule({.path = slow.rule_path(), .body = "slow answer", .delay_ms = 900}));
  ASSERT_TRUE(
      server_.AddRule({.path = waiting.rule_path(), .body = "late answer", .max_age = 600}));
  Answer first;
  std::thread holder([&] { first = Ask(*handle, slow); });
  ASSERT_EQ(server_.WaitForRequests(1).size(), 1u);

  ASSERT_EQ(vtSetConfigInteger(handle->id(), VTDL_CONFIG_KEY_TASK_TIMEOUT, 200), VTDL_OK);
  Answer timed_out;
  Clock::duration took{};
  std::thread waiter([&] {
    const auto begin = Clock::now();
    timed_out = Ask(*handle, waiting);
    took = Clock::now() - begin;
  });
  // The waiter has read its TaskTimeout and waits; the duplicate waits longer.
  std::this_thread::sleep_for(milliseconds(100));
  ASSERT_EQ(vtSetConfigInteger(handle->id(), VTDL_CONFIG_KEY_TASK_TIMEOUT, 10000), VTDL_OK);
  const Answer joined = Ask(*handle, waiting);
  waiter.join();
  holder.join();

  EXPECT_EQ(timed_out.rc, VTDL_TIMEOUT) << timed_out.Describe();
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LT(took, milliseconds(200) + kSlack);
  EXPECT_EQ(first.rc, VTDL_OK) << first.Describe();
  EXPECT_EQ(first.body, "slow answer");
  EXPECT_EQ(joined.rc, VTDL_OK) << joined.Describe();
  EXPECT_EQ(joined.body, "late answer");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, waiting.rule_path());
  EXPECT_GE(requests[1].time_ms - requests[0].time_ms, 850);
  // From the cache alone now.
  ASSERT_EQ(vtSetConfigInteger(handle->id(), VTDL_CONFIG_KEY_ENABLE_CLOUD_SCAN, 0), VTDL_OK);
  const Answer cached = Ask(*handle, waiting);
  EXPECT_EQ(cached.rc, VTDL_OK) << cached.Describe();
  EXPECT_EQ(cached.body, "late answer");
  EXPECT_EQ(server_.requests().size(), 2u);
}

// Callers (and a duplicate) waiting for the only connection when the handle
// is stopped, or deleted, end at once with no answer (curl code -1, detail
// 9999) and their questions are never sent; the delete gives only the
// transfer under way its budget.
TEST_F(QueryTransferTest, StopAndDeleteWhileCallersWaitForTheConnection) {
  constexpr int kBudgetSeconds = 3;
  for (const bool stop_first : {true, false}) {
    SCOPED_TRACE(stop_first ? "stopped, then deleted" : "deleted");
    const std::string label = stop_first ? "stop " : "delete ";
    auto handle = Open({{VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME, kBudgetSeconds},
                        {VTDL_CONFIG_KEY_TASK_TIMEOUT, 30000},
                        {VTDL_CONFIG_KEY_THREAD_COUNT, 1}});
    const Question slow = Question::File(label + "holds the only connection");
    ASSERT_TRUE(server_.AddRule({.path = slow.rule_path(), .body = "x", .delay_ms = 15000}));
    Answer held;
    std::thread holder([&] { held = Ask(*handle, slow); });
    ASSERT_EQ(server_.WaitForRequests(1).size(), 1u);
    std::vector<Question> questions;
    for (int i = 0; i < 3; ++i) questions.push_back(Question::File(label + std::to_string(i)));
    questions.push_back(questions.front());  // a duplicate of the first
    std::vector<Answer> answers(questions.size());
    std::vector<Clock::time_point> ended(questions.size());
    std::vector<std::thread> waiters;
    for (size_t i = 0; i < questions.size(); ++i) {
      waiters.emplace_back([&, i] {
        answers[i] = Ask(*handle, questions[i]);
        ended[i] = Clock::now();
      });
    }
    // They are in line (or, the duplicate, on its bucket) long before this.
    std::this_thread::sleep_for(milliseconds(300));

    const auto start = Clock::now();
    Clock::time_point deleted;
    std::thread deleter([&] {
      if (stop_first) {
        EXPECT_EQ(vtAsyncStopService(handle->id()), VTDL_OK);
      } else {
        EXPECT_EQ(handle->Delete(), VTDL_OK);
      }
      deleted = Clock::now();
    });
    for (auto& t : waiters) t.join();
    holder.join();
    deleter.join();
    if (stop_first) {
      EXPECT_EQ(handle->Delete(), VTDL_OK);
    }
    for (size_t i = 0; i < questions.size(); ++i) {
      const Answer& a = answers[i];
      EXPECT_LT(ended[i] - start, kSlack);
      // Not kept for the budget the delete gives the transfer under way.
      if (!stop_first) {
        EXPECT_LT(ended[i], deleted - std::chrono::seconds(1));
      }
      EXPECT_EQ(a.rc, VTDL_NETWORK_ERROR) << a.Describe();
      EXPECT_EQ(a.curl, -1);
      EXPECT_EQ(a.detail, 9999);
      EXPECT_EQ(a.body, "");
    }
    EXPECT_EQ(held.rc, VTDL_NETWORK_ERROR) << held.Describe();
    EXPECT_EQ(server_.requests().size(), 1u);
    ASSERT_TRUE(server_.Reset());
  }
}

}  // namespace
}  // namespace vt_e2e
