// Questions on a query handle, end to end through the exported functions
// against refserver over TLS: every outcome a host can see, identical
// questions sharing one request, and the bucket pool staying whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/loopback_net.h"
#include "query_harness.h"

namespace vt_e2e {
namespace {

constexpr int kBuckets = 4;  // bucket 0 never serves: 3 usable

// One row of the outcome table: what the server does, the handle's settings,
// and what the host must read from its result.
struct OutcomeCase {
  const char* name;
  std::optional<RefRule> rule;  // unset: nothing listens on the server port
  std::vector<Setting> settings;
  int32_t rc;
  int32_t detail;
  int32_t http;
  int32_t curl;
  std::string body;        // expected body ("" = none)
  bool error_text;         // a transport error text is expected
  bool second_from_cache;  // asking again reaches no server
};

class QueryE2eTest : public ServerHandleTest {
 protected:
  QueryE2eTest() : ServerHandleTest({.tls = true}, {{VTDL_CONFIG_KEY_BUCKET_SIZE, kBuckets}}) {}
  void RunCase(const OutcomeCase& c);
};

const char* StatusName(int32_t rc) {
  switch (rc) {
    case VTDL_OK:
      return "VTDL_OK";
    case VTDL_TIMEOUT:
      return "VTDL_TIMEOUT";
    case VTDL_NETWORK_ERROR:
      return "VTDL_NETWORK_ERROR";
    case VTDL_SERVER_ERROR:
      return "VTDL_SERVER_ERROR";
    default:
      return "?";
  }
}

const std::vector<OutcomeCase>& AnswerAndErrorCases() {
  static const std::vector<OutcomeCase> cases = {
      {"answer with max-age",
       RefRule{.status = 200, .body = "verdict=clean", .max_age = 60},
       {},
       VTDL_OK,
       0,
       200,
       0,
       "verdict=clean",
       false,
       true},
      {"answer without max-age",
       RefRule{.status = 200, .body = "verdict=unknown"},
       {},
       VTDL_OK,
       0,
       200,
       0,
       "verdict=unknown",
       false,
       false},
      // A cache lifetime on an error answer does not make it cacheable.
      {"404 with a body",
       RefRule{.status = 404, .body = "no such sample", .max_age = 60},
       {},
       VTDL_SERVER_ERROR,
       404,
       404,
       0,
       "no such sample",
       false,
       false},
      {"503 with a body",
       RefRule{.status = 503, .body = "busy, try later"},
       {},
       VTDL_SERVER_ERROR,
       503,
       503,
       0,
       "busy, try later",
       false,
       false},
      {"connection refused", std::nullopt, {}, VTDL_NETWORK_ERROR, 10007, 0, 7, "", true, false},
      {"closed before the answer",
       RefRule{.close = "before"},
       {},
       VTDL_NETWORK_ERROR,
       10052,
       0,
       52,
       "",
       true,
       false},
      {"closed in the middle of the body",
       RefRule{.body = std::string(4000, 'x'), .close = "mid_body"},
       {},
       VTDL_NETWORK_ERROR,
       10018,
       0,
       18,
       "",
       true,
       false},
  };
  return cases;
}

const std::vector<OutcomeCase>& TimeoutCases() {
  static const std::vector<OutcomeCase> cases = {
      // The caller stops waiting; the late answer frees the bucket later.
      {"wait longer than TaskTimeout",
       RefRule{.body = "late", .delay_ms = 1200},
       {{VTDL_CONFIG_KEY_TASK_TIMEOUT, 200}},
       VTDL_TIMEOUT,
       VTDL_TIMEOUT,
       0,
       -1,
       "",
       false,
       false},
      {"transfer longer than QueryTimeout",
       RefRule{.body = "late", .delay_ms = 2500},
       {{VTDL_CONFIG_KEY_QUERY_TIMEOUT, 1}},
       VTDL_TIMEOUT,
       10028,
       0,
       28,
       "",
       true,
       false},
  };
  return cases;
}

void QueryE2eTest::RunCase(const OutcomeCase& c) {
  SCOPED_TRACE(c.name);
  const Question q = Question::File(std::string("outcome ") + c.name);
  std::vector<Setting> settings = c.settings;
  if (c.rule) {
    RefRule rule = *c.rule;
    rule.path = q.rule_path();
    ASSERT_TRUE(server_.AddRule(rule));
  } else {
    const uint16_t closed_port = corvane::vantor::fixtures::FreeTcpPort();
    ASSERT_NE(closed_port, 0);
    settings.push_back(
        {VTDL_CONFIG_KEY_SERVER_HOST, Wide("127.0.0.1:" + std::to_string(closed_port))});
  }
  auto handle = Open(settings);

  Answer first = Ask(*handle, q, /*keep=*/true);
  ASSERT_TRUE(first.has_record);
  EXPECT_EQ(first.rc, c.rc) << first.Describe();
  EXPECT_EQ(first.name, StatusName(c.rc));
  EXPECT_EQ(first.detail, c.detail) << first.Describe();
  EXPECT_EQ(first.http, c.http) << first.Describe();
  EXPECT_EQ(first.curl, c.curl) << first.Describe();
  EXPECT_EQ(first.body, c.body);
  EXPECT_EQ(!first.error.empty(), c.error_text) << first.Describe();
  // Only an answer keeps its bucket for the record.
  EXPECT_EQ(first.record->bucket_id != UINT64_MAX, !c.body.empty());
  if (c.rule) {
    EXPECT_EQ(server_.WaitForRequests(1).size(), 1u);
  }

  // The same question again, while the first record is still held.
  if (c.rc != VTDL_TIMEOUT) {
    const size_t before = CountRequests(server_, q.rule_path());
    const Answer second = Ask(*handle, q);
    EXPECT_EQ(second.rc, c.rc) << second.Describe();
    EXPECT_EQ(second.body, c.body);
    if (c.rule) {
      EXPECT_EQ(CountRequests(server_, q.rule_path()), c.second_from_cache ? before : before + 1);
    }
  }
  // The body stays readable, unchanged, until the record is deleted.
  EXPECT_EQ(BodyOf(first.record), c.body);
  Release(&first);

  if (!c.rule) {
    // Point the handle at the server, so that the pool can be checked.
    const std::wstring host = Wide(server_.host() + ":" + std::to_string(server_.port()));
    ASSERT_EQ(vtSetConfigString(handle->id(), VTDL_CONFIG_KEY_SERVER_HOST, host.c_str()), VTDL_OK);
    ASSERT_EQ(vtReloadService(handle->id()), VTDL_OK);
  }
  ExpectWholePool(*handle, kBuckets - 1);
  EXPECT_EQ(handle->Delete(), VTDL_OK);
  ASSERT_TRUE(server_.Reset());
}

TEST_F(QueryE2eTest, OutcomeTableAnswersAndErrors) {
  for (const OutcomeCase& c : AnswerAndErrorCases()) RunCase(c);
}

TEST_F(QueryE2eTest, OutcomeTableTimeouts) {
  for (const OutcomeCase& c : TimeoutCases()) RunCase(c);
}

TEST_F(QueryE2eTest, NoFreeBucket) {
  // Two usable buckets.
  auto handle = Open({{VTDL_CONFIG_KEY_TASK_TIMEOUT, 10000}, {VTDL_CONFIG_KEY_BUCKET_SIZE, 3}});
  const Question held = Question::File("held answer");
  const Question slow = Question::File("slow answer");
  const Question refused = Question::File("no bucket left");
  ASSERT_TRUE(server_.AddRule({.path = slow.rule_path(), .body = "slow", .delay_ms = 800}));

  // One bucket held by a record, one by a question in flight.
  Answer kept = Ask(*handle, held, /*keep=*/true);
  ASSERT_EQ(kept.rc, VTDL_OK) << kept.Describe();
  Answer in_flight;
  std::thread asker([&] { in_flight = Ask(*handle, slow); });
  server_.WaitForRequests(2);

  const Answer none = Ask(*handle, refused);
  EXPECT_EQ(none.rc, VTDL_NO_AVAILABLE_RESOURCE) << none.Describe();
  EXPECT_EQ(none.detail, VTDL_NO_AVAILABLE_RESOURCE);
  EXPECT_EQ(none.curl, -1);
  EXPECT_EQ(none.http, 0);
  EXPECT_EQ(none.name, "VTDL_NO_AVAILABLE_RESOURCE");
  asker.join();
  EXPECT_EQ(in_flight.rc, VTDL_OK) << in_flight.Describe();
  EXPECT_EQ(in_flight.body, "slow");
  EXPECT_EQ(CountRequests(server_, refused.rule_path()), 0u);
  Release(&kept);
  ExpectWholePool(*handle, 2);
}

TEST_F(QueryE2eTest, StoppedServiceRefusesQuestions) {
  auto handle = Open();
  const Question q = Question::File("after stop");
  ASSERT_EQ(vtAsyncStopService(handle->id()), VTDL_OK);
  const Answer a = Ask(*handle, q);
  ASSERT_TRUE(a.has_record);
  EXPECT_EQ(a.rc, VTDL_SERVICE_STOPPED);
  EXPECT_EQ(a.detail, VTDL_SERVICE_STOPPED);
  EXPECT_EQ(a.name, "VTDL_SERVICE_STOPPED");
  EXPECT_EQ(a.curl, -1);
  EXPECT_EQ(CountRequests(server_, q.rule_path()), 0u);
  // A stopped handle cannot be started again.
  EXPECT_EQ(handle->Start(), VTDL_ALREADY_INIT);
}

TEST_F(QueryE2eTest, CloudScanOffAnswersFromTheCacheOnly) {
  auto handle = Open();
  const Question cached = Question::File("cached before local scan");
  const Question missing = Question::File("never asked");
  ASSERT_TRUE(
      server_.AddRule({.path = cached.rule_path(), .body = "cached verdict", .max_age = 600}));
  ASSERT_EQ(Ask(*handle, cached).rc, VTDL_OK);
  ASSERT_EQ(server_.requests().size(), 1u);

  ASSERT_EQ(vtSetConfigInteger(handle->id(), VTDL_CONFIG_KEY_ENABLE_CLOUD_SCAN, 0), VTDL_OK);
  const Answer hit = Ask(*handle, cached);
  EXPECT_EQ(hit.rc, VTDL_OK) << hit.Describe();
  EXPECT_EQ(hit.body, "cached verdict");
  EXPECT_EQ(hit.http, 200);
  EXPECT_EQ(hit.detail, 0);
  const Answer miss = Ask(*handle, missing);
  EXPECT_EQ(miss.rc, VTDL_CLOUD_SCAN_DISABLED) << miss.Describe();
  EXPECT_EQ(miss.detail, VTDL_CLOUD_SCAN_DISABLED);
  EXPECT_EQ(miss.body, "");
  EXPECT_EQ(server_.requests().size(), 1u);
  // The refused questions gave their buckets back.
  ASSERT_EQ(vtSetConfigInteger(handle->id(), VTDL_CONFIG_KEY_ENABLE_CLOUD_SCAN, 1), VTDL_OK);
  ExpectWholePool(*handle, kBuckets - 1);
}

// 50 threads ask the same question at once: one request reaches the server
// and every thread reads the same answer. Late askers find it in the cache.
TEST_F(QueryE2eTest, IdenticalQuestionsShareOneRequest) {
  // Enough buckets for every thread that misses the question in flight.
  auto handle = Open({{VTDL_CONFIG_KEY_TASK_TIMEOUT, 20000}, {VTDL_CONFIG_KEY_BUCKET_SIZE, 60}});
  const Question q = Question::File("asked by everybody");
  ASSERT_TRUE(server_.AddRule(
      {.path = q.rule_path(), .body = "shared verdict", .max_age = 60, .delay_ms = 800}));
  constexpr int kThreads = 50;
  std::atomic<int> ready{0};
  std::mutex mutex;
  std::map<std::string, int> outcomes;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      const Answer a = Ask(*handle, q);
      std::lock_guard<std::mutex> lock(mutex);
      ++outcomes[a.name + " " + std::to_string(a.http) + " " + a.body];
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(outcomes, (std::map<std::string, int>{{"VTDL_OK 200 shared verdict", kThreads}}));
  EXPECT_EQ(CountRequests(server_, q.rule_path()), 1u);
  ExpectWholePool(*handle, 60 - 1);
}

// Distinct questions asked together while workers are idle are sent
// together: a queued question never waits for another one's answer while a
// worker has nothing to do.
TEST_F(QueryE2eTest, IdleWorkersTakeQuestionsAskedTogether) {
  constexpr int kWorkers = 4;
  constexpr int kDelayMs = 600;
  auto handle = Open({{VTDL_CONFIG_KEY_THREAD_COUNT, kWorkers},
                      {VTDL_CONFIG_KEY_BUCKET_SIZE, 20},
                      {VTDL_CONFIG_KEY_TASK_TIMEOUT, 20000}});
  ASSERT_TRUE(server_.AddRule({.path = "/vnr/file/v3/", .body = "slow", .delay_ms = kDelayMs}));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(server_.ClearRequests());
    std::atomic<int> ready{0};
    std::vector<std::thread> askers;
    std::vector<Answer> answers(kWorkers);
    for (int i = 0; i < kWorkers; ++i) {
      askers.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kWorkers) std::this_thread::yield();
        answers[static_cast<size_t>(i)] = Ask(
            *handle, Question::File("together " + std::to_string(round) + "/" + std::to_string(i)));
      });
    }
    for (auto& t : askers) t.join();
    for (const Answer& a : answers) EXPECT_EQ(a.rc, VTDL_OK) << a.Describe();
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), static_cast<size_t>(kWorkers));
    int64_t first = seen.front().time_ms, last = seen.front().time_ms;
    for (const auto& r : seen) {
      first = std::min(first, r.time_ms);
      last = std::max(last, r.time_ms);
    }
    // Sent one after the other, they would arrive a whole answer apart.
    EXPECT_LT(last - first, kDelayMs) << "requests arrived " << (last - first) << " ms apart";
  }
}

}  // namespace
}  // namespace vt_e2e
