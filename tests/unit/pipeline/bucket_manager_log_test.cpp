// The lines the bucket pool and its state cache write along a question's way.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pipeline/bucket_manager.h"
#include "pool_test_support.h"
#include "support/log_capture.h"

namespace corvane::vantor::test {
namespace {

using support::LogCapture;

// One action on the pool and the log text it has to produce. The fragments are looked for as
// substrings in no fixed order, and an empty list checks nothing, so such a step only moves the
// pool on to the next state.
struct Step {
  std::string what;
  std::function<void()> run;
  std::vector<std::string> lines;  // fragments expected among the new lines
};

// Runs the steps; in the expected fragments "{id}" stands for the value `id`
// has after the step ran.
void RunSteps(LogCapture& log, const std::vector<Step>& steps, const uint64_t* id = nullptr) {
  // Drops what was logged before the first step, so that lines from the setup, such as those of
  // InitCache, cannot satisfy a step's expectation.
  log.NewText();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    const std::string text = log.NewText();
    // Copied, not referenced, because the placeholder is replaced in place and the steps are
    // const.
    for (std::string line : step.lines) {
      // The ID is read after run(), so a step that asks is checked against the bucket it has just
      // been given: with ID 2, "Push Bucket ID: {id}: " becomes "Push Bucket ID: 2: ". Only the
      // first placeholder of a fragment is replaced.
      if (const size_t at = line.find("{id}"); id != nullptr && at != std::string::npos) {
        line.replace(at, 4, std::to_string(*id));
      }
      EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
    }
  }
}

// The steps form one chain and cannot be reordered: each starts from the state the one before
// left. The question is asked, joined, dropped by both holders and discarded at the pop, then
// asked again, answered with a max age of 30 and finally served from the cache.
TEST(BucketManagerLogTest, QuestionLifecycleLines) {
  LogCapture log;
  BucketManager pool(log.Log(), 3);
  ASSERT_EQ(pool.InitCache(10, nullptr, L"", L""), KRD_OK);
  BucketTicket ticket, dup;
  uint64_t id = kNoBucket, popped = kNoBucket;
  // Asks with `ticket`; `id` is then the bucket it holds.
  const auto ask = [&](const std::string& uri, const std::string& body = "input") {
    // Sets the `id` outside the lambda, which RunSteps reads through its pointer. Steps that do
    // not call ask() keep the ID of the last ask.
    pool.Query(MakeQuery(uri, body), &ticket);
    id = ticket.Id();
  };
  RunSteps(
      log,
      {
          {"first ask",
           [&] { ask("vnr/q", "12345"); },
           {"[DEBUG]", "Not in state cache: vnr/q", "Not in state cache, insert a new one: vnr/q",
            "Push Bucket ID: {id}: Bucket: is_busy_=True,is_success_=False,is_completed_=False,"
            "is_released_=False,v_result_.size=0,ref_bucket_id_=0,reference_cnt_=1,"
            "QUERY_INFO.uri=vnr/q,QUERY_INFO.body_size=5"}},
          {"second ask",
           [&] { pool.Query(MakeQuery("vnr/q"), &dup); },
           {"Hit state cache: vnr/q", "Duplicated query: vnr/q. Bucket ID: {id}"}},
          {"one release",
           [&] {
             // Both tickets hold one bucket, so its count is 2 here and the release leaves the 1
             // that the log line reports.
             EXPECT_EQ(dup.Id(), id);
             dup.Release();
           },
           {"Bucket ID: {id} Ref decreased. Remaining Ref count:1"}},
          {"last release",
           [&] { ticket.Release(); },
           {"Bucket ID: {id} Ref decreased. Ref count is 0. Wait for query complete."}},
          {"discard",
           [&] { pool.GetNewQuery(&popped, nullptr); },
           {"Delete state cache: vnr/q", "Discard Bucket ID: {id} because IsReleased is true"}},
          {"ask again", [&] { ask("vnr/q"); }, {"Push Bucket ID: {id}: "}},
          {"in work", [&] { pool.GetNewQuery(&popped, nullptr); }, {}},
          {"stop wakes",
           [&] { pool.SetAllBucketsCompleteEvent(); },
           {"Force to set complete event for Bucket ID: {id}"}},
          {"still busy",
           [&] { EXPECT_FALSE(pool.AllBucketsAreFreed()); },
           {"Bucket ID: {id} is still in using Bucket: is_busy_=True"}},
          {"answer",
           [&] { pool.CheckAndSetResult(id, Bytes("answer"), Answer(200), 30, false); },
           {"Delete state cache: vnr/q",
            "Set Query result to Bucket ID: {id}. result body size: 6"}},
          {"release answered", [&] { ticket.Release(); }, {"Bucket ID: {id} Released."}},
          {"cached", [&] { ask("vnr/q"); }, {"Hit Cache: vnr/q. Bucket ID: "}},
          {"response stored",
           [&] {
             // Gives back the bucket of the cache hit before the same ticket takes another. vnr/ns
             // was never asked, so the state cache has no entry to delete, and that is what the
             // warning reports.
             ticket.Release();
             pool.SetResultToNewBucket("vnr/ns", Bytes("r"), Answer(200), 0, &ticket);
           },
           {"WARN] ", "Delete invalide query string vnr/ns from state cache",
            "Set Query result to Bucket ID: "}},
      },
      &id);
}

TEST(BucketManagerLogTest, AnswerForAnAbandonedBucketAndFullPool) {
  LogCapture log;
  BucketManager pool(log.Log(), 2);
  BucketTicket ticket, none;
  uint64_t popped = kNoBucket;
  // No ID pointer is passed: a pool of two has the single serving bucket 1, so the fragments can
  // name it outright.
  RunSteps(log,
           {
               {"ask", [&] { pool.Query(MakeQuery("vnr/a"), &ticket); }, {"Push Bucket ID: 1: "}},
               {"full",
                [&] { EXPECT_EQ(pool.Query(MakeQuery("vnr/b"), &none), KRD_FULL_ERROR); },
                {"Bucket is full"}},
               {"pop and abandon",
                [&] {
                  // The pop has to come before the release. Released first, the bucket would be
                  // discarded by the pop and there would be nothing left to answer.
                  pool.GetNewQuery(&popped, nullptr);
                  ticket.Release();
                },
                {"Wait for query complete."}},
               {"answer",
                [&] { pool.CheckAndSetResult(1, Bytes("x"), Answer(200), 0, false); },
                {"Release Bucket ID: 1 because reference count is 0"}},
           });
}

TEST(BucketManagerLogTest, QuestionRegisteredMeanwhileIsReportedAsWarning) {
  LogCapture log;
  HookedCache* cache = nullptr;
  auto factory = [&cache](int32_t capacity, std::shared_ptr<CCNamedLog> l,
                          std::shared_ptr<CShmPerfObjectEx> counters) {
    // Wraps the cache the usual factory makes. The shared pointer handed to the pool owns it;
    // `cache` only borrows it and is valid no longer than the pool.
    auto c = std::make_shared<HookedCache>(VtResultCacheFactory()(capacity, l, counters));
    cache = c.get();
    return std::shared_ptr<ResultCacheInterface>(c);
  };
  BucketManager pool(log.Log(), 4, factory);
  ASSERT_EQ(pool.InitCache(10, nullptr, L"", L""), KRD_OK);
  BucketTicket inner, outer;
  bool nested = false;
  // Runs inside the outer Query, while it looks in the result cache, and asks the same question
  // there, so the inner call registers it first. The inner Query triggers the hook again, and
  // `nested` stops that from recursing without end.
  cache->on_query = [&](const std::string& key) {
    if (nested) return;
    nested = true;
    pool.Query(MakeQuery(key), &inner);
  };
  log.NewText();
  ASSERT_EQ(pool.Query(MakeQuery("vnr/race"), &outer), KRD_BM_DUPLICATE);
  EXPECT_EQ(outer.Id(), inner.Id());
  const std::string text = log.NewText();
  EXPECT_NE(text.find("WARN] "), std::string::npos) << text;
  // The released bucket is the one neither caller holds now.
  const std::string line = "Duplicated query after getting one bucket: vnr/race. Bucket ID: " +
                           std::to_string(inner.Id()) + ", Released bucket ID: ";
  EXPECT_NE(text.find(line), std::string::npos) << text;
}

}  // namespace
}  // namespace corvane::vantor::test
