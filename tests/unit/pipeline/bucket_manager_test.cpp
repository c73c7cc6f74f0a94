// The bucket pool's states and transitions, one caller at a time.
#include "pipeline/bucket_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/process_info.h"
#include "pool_test_support.h"
#include "support/temp_folder.h"

namespace corvane::vantor::test {
namespace {

// Pops the next queued question as a worker would.
uint64_t Pop(BucketManager& pool, const QUERY_INFO** query = nullptr) {
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // pop the caller still gets whatever ID the pool wrote, and its own comparison reports the
  // mismatch.
  uint64_t id = 0;
  const QUERY_INFO* q = nullptr;
  EXPECT_EQ(pool.GetNewQuery(&id, &q), KRD_OK);
  if (query) *query = q;
  return id;
}

TEST(BucketManagerTest, IdsOutsideOneToNMinusOneAreRefusedEverywhere) {
  BucketManager pool(QuietLog(), 4);
  // In a pool of 4 the usable IDs are 1, 2 and 3. The list takes both edges, 0 and 4, one value
  // further out, and the ID an empty ticket reports.
  for (uint64_t id : {uint64_t{0}, uint64_t{4}, uint64_t{5}, kNoBucket}) {
    SCOPED_TRACE(id);
    BucketAnswer answer;
    EXPECT_EQ(pool.ReadAnswer(id, &answer), KRD_OUT_OF_BOUNDARY);
    EXPECT_EQ(pool.QueryOf(id), nullptr);
    EXPECT_EQ(pool.ReleaseBucket(id), KRD_OUT_OF_BOUNDARY);
    EXPECT_EQ(pool.CheckAndSetResult(id, Bytes("x"), Answer(200), 0, false), KRD_OUT_OF_BOUNDARY);
    // Enqueue is called without a status to check, so the unchanged queue length is the proof that
    // the ID was refused.
    pool.Enqueue(id);
    EXPECT_EQ(pool.QueuedCount(), 0u);
    EXPECT_FALSE(pool.StateOf(id).has_value());
  }
  EXPECT_TRUE(pool.AllBucketsAreFreed());  // bucket 0 does not count
}

TEST(BucketManagerTest, FreshBucketDumpShowsEveryField) {
  // A pool's buckets are made and initialised this way.
  BUCKET_INFO bucket;
  bucket.Initialize();
  // Compares the whole text, so a field added, renamed or moved in the dump fails here. The "Push
  // Bucket" log line carries the same text.
  EXPECT_EQ(bucket.Dump(),
            "Bucket: is_busy_=False,is_success_=False,is_completed_=False,is_released_=False,"
            "v_result_.size=0,ref_bucket_id_=0,reference_cnt_=0,QUERY_INFO.uri=,"
            "QUERY_INFO.body_size=0");
}

// Free -> Taken/Queued -> In work -> Answered -> Free again.
TEST(BucketManagerTest, AnsweredBucketIsFreedByTheLastRelease) {
  BucketManager pool(QuietLog(), 3);
  BucketTicket ticket;
  ASSERT_EQ(pool.Query(MakeQuery("vnr/a", "abc"), &ticket), KRD_OK);
  const uint64_t id = ticket.Id();
  // A pool of 3 serves buckets 1 and 2. Either may come first, so the rest of the test works with
  // the ID it was given.
  ASSERT_TRUE(id == 1 || id == 2);
  EXPECT_EQ(pool.QueuedCount(), 1u);
  // Compares the complete state: the members not named here must still have their defaults, so
  // this also checks that the bucket is not yet successful, completed or released.
  EXPECT_EQ(
      StateOf(pool, id),
      (BUCKET_INFO::State{.busy = true, .reference_count = 1, .uri = "vnr/a", .body_size = 3}));
  EXPECT_EQ(WaitOn(ticket), WaitOutcome::kTimeout);

  const QUERY_INFO* q = nullptr;
  EXPECT_EQ(Pop(pool, &q), id);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->uri, "vnr/a");
  EXPECT_EQ(q->body, Bytes("abc"));
  EXPECT_EQ(q->engine_name, "engine/1.0");
  // Being popped only puts the question in work; until CheckAndSetResult runs there is nothing to
  // read.
  EXPECT_FALSE(HasResult(ticket));

  ASSERT_EQ(pool.CheckAndSetResult(id, Bytes("answer"), Answer(200), 0, false), KRD_OK);
  EXPECT_EQ(WaitOn(ticket), WaitOutcome::kSignaled);
  EXPECT_TRUE(HasResult(ticket));
  const uint8_t* body = nullptr;
  int32_t size = 0;
  const BucketResult* result = nullptr;
  ASSERT_EQ(ticket.GetResult(&body, &size, &result), KRD_OK);
  ASSERT_EQ(size, 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), size), "answer");
  EXPECT_EQ(result->status_code, 200);
  EXPECT_EQ(result->curl_code, 0);
  EXPECT_TRUE(StateOf(pool, id).completed);
  EXPECT_FALSE(StateOf(pool, id).released);
  EXPECT_FALSE(pool.AllBucketsAreFreed());

  ticket.Release();
  EXPECT_TRUE(pool.AllBucketsAreFreed());
  EXPECT_FALSE(StateOf(pool, id).busy);
  BucketAnswer freed;
  // Reading a free bucket with a valid ID is not an error. The call succeeds and `usable` tells
  // the caller that there is no answer.
  ASSERT_EQ(pool.ReadAnswer(id, &freed), KRD_OK);
  EXPECT_FALSE(freed.usable);
  // A second release of a freed bucket by its ID changes nothing.
  EXPECT_EQ(pool.ReleaseBucket(id), KRD_OK);
  // The count stays at 0 and does not drop to -1, which would upset the count of the bucket's next
  // holder.
  EXPECT_EQ(StateOf(pool, id).reference_count, 0);
}

// Queued -> Abandoned -> discarded by the worker -> Free.
TEST(BucketManagerTest, BucketAbandonedBeforeThePopIsDiscarded) {
  auto pool = MakePoolWithCache(4);
  BucketTicket ticket;
  ASSERT_EQ(pool->Query(MakeQuery("vnr/abandoned"), &ticket), KRD_OK);
  const uint64_t id = ticket.Id();
  // The only holder leaves while the ID is still queued. The bucket cannot be freed yet, because
  // the queue still names it; it is marked released and stays busy until a pop finds it.
  ticket.Release();
  {
    const auto abandoned = StateOf(*pool, id);
    EXPECT_TRUE(abandoned.busy && abandoned.released);
    EXPECT_FALSE(abandoned.success || abandoned.completed);
  }
  EXPECT_FALSE(pool->AllBucketsAreFreed());

  uint64_t popped = 0;
  // Starts from a pointer that is not null and is never dereferenced, just as `popped` starts at
  // 0, so the checks below prove that the failed pop overwrote both outputs.
  const QUERY_INFO* q = reinterpret_cast<const QUERY_INFO*>(&popped);
  // The two codes differ for the worker: KRD_FAIL means an entry was taken off the queue and
  // discarded, so more may follow, while KRD_EMPTY_ERROR on the next call means nothing was
  // queued.
  EXPECT_EQ(pool->GetNewQuery(&popped, &q), KRD_FAIL);
  EXPECT_EQ(popped, kNoBucket);
  EXPECT_EQ(q, nullptr);
  EXPECT_TRUE(pool->AllBucketsAreFreed());
  EXPECT_EQ(pool->GetNewQuery(&popped, &q), KRD_EMPTY_ERROR);

  // Its question is no longer registered: asking again takes a new bucket
  // instead of joining the freed one.
  BucketTicket again;
  ASSERT_EQ(pool->Query(MakeQuery("vnr/abandoned"), &again), KRD_OK);
  EXPECT_EQ(StateOf(*pool, again).reference_count, 1);
  EXPECT_EQ(StateOf(*pool, again).uri, "vnr/abandoned");
  EXPECT_EQ(Pop(*pool), again.Id());
}

// In work -> Abandoned -> the answer frees it, and still reaches the cache.
TEST(BucketManagerTest, BucketAbandonedInWorkIsFreedByItsAnswerWhichIsCached) {
  auto pool = MakePoolWithCache(4);
  BucketTicket ticket;
  ASSERT_EQ(pool->Query(MakeQuery("vnr/slow"), &ticket), KRD_OK);
  const uint64_t id = ticket.Id();
  ASSERT_EQ(Pop(*pool), id);
  // Released after the pop, so no later pop can discard the bucket. The answer is now the only
  // thing that can free it.
  ticket.Release();
  EXPECT_FALSE(StateOf(*pool, id).completed);
  EXPECT_TRUE(StateOf(*pool, id).released);

  // Status 200 with a max age of 60 makes the answer cacheable. The bucket is freed in the same
  // call and keeps no body, so the next Query can get "late" only from the cache.
  ASSERT_EQ(pool->CheckAndSetResult(id, Bytes("late"), Answer(200), 60, false), KRD_OK);
  EXPECT_TRUE(pool->AllBucketsAreFreed());
  EXPECT_EQ(StateOf(*pool, id).result_size, 0u);

  BucketTicket cached;
  ASSERT_EQ(pool->Query(MakeQuery("vnr/slow"), &cached), KRD_BM_CACHED);
  EXPECT_TRUE(HasResult(cached));
  EXPECT_EQ(WaitOn(cached), WaitOutcome::kSignaled);
  EXPECT_EQ(BodyOf(cached), "late");
  const BucketResult* result = nullptr;
  // Body and size may be null when the caller wants only the status part of the result.
  ASSERT_EQ(cached.GetResult(nullptr, nullptr, &result), KRD_OK);
  EXPECT_EQ(result->status_code, 200);
  EXPECT_EQ(result->curl_code, 0);
  EXPECT_EQ(pool->QueuedCount(), 0u);
  cached.Release();
  EXPECT_TRUE(pool->AllBucketsAreFreed());
}

TEST(BucketManagerTest, OnlyStatus200WithPositiveMaxAgeIsCached) {
  struct Case {
    int32_t status;
    int64_t max_age;
    bool cached;
  };
  for (const Case& c : {Case{200, 60, true}, Case{200, 0, false}, Case{200, -5, false},
                        Case{404, 60, false}, Case{500, 3600, false}}) {
    SCOPED_TRACE(testing::Message() << c.status << " max-age " << c.max_age);
    // A new pool for each case, because all cases ask the same question: an answer cached by the
    // first case would otherwise serve the later ones.
    auto pool = MakePoolWithCache(4);
    BucketTicket ticket;
    ASSERT_EQ(pool->Query(MakeQuery("vnr/x"), &ticket), KRD_OK);
    ASSERT_EQ(Pop(*pool), ticket.Id());
    ASSERT_EQ(
        pool->CheckAndSetResult(ticket.Id(), Bytes("body"), Answer(c.status), c.max_age, false),
        KRD_OK);
    // Transfer completed: the answer counts whatever its status.
    EXPECT_TRUE(HasResult(ticket));
    ticket.Release();
    BucketTicket next;
    // An answer that was not cached leaves no trace: the question's registration ended with the
    // answer, so asking again gives KRD_OK and a new bucket, not KRD_BM_DUPLICATE.
    EXPECT_EQ(pool->Query(MakeQuery("vnr/x"), &next), c.cached ? KRD_BM_CACHED : KRD_OK);
  }
}

TEST(BucketManagerTest, TransportFailureIsStoredWithoutSuccessUnlessForced) {
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    BucketManager pool(QuietLog(), 3);
    BucketTicket ticket;
    ASSERT_EQ(pool.Query(MakeQuery("vnr/f"), &ticket), KRD_OK);
    const uint64_t id = ticket.Id();
    ASSERT_EQ(Pop(pool), id);
    // A curl code other than 0 marks a failed transfer. The bucket is completed and its waiters
    // wake in both rounds; `force` decides only whether the result counts as usable.
    ASSERT_EQ(pool.CheckAndSetResult(id, {}, Answer(407, 56, "Proxy CONNECT aborted"), 0, force),
              KRD_OK);
    EXPECT_EQ(WaitOn(ticket), WaitOutcome::kSignaled);
    EXPECT_EQ(HasResult(ticket), force);
    // Body and size start with values that the call must replace, so a null body and a size of 0
    // show that an empty answer really writes both outputs.
    const uint8_t* body = reinterpret_cast<const uint8_t*>(&id);
    int32_t size = -1;
    const BucketResult* result = nullptr;
    ASSERT_EQ(ticket.GetResult(&body, &size, &result), KRD_OK);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(result->curl_code, 56);
    EXPECT_EQ(result->status_code, 407);
    EXPECT_EQ(result->error_text, "Proxy CONNECT aborted");
    // A second answer for the same bucket after it was freed is refused.
    ticket.Release();
    // The late answer must be refused without touching the flags. Otherwise a free bucket would
    // look completed to the next caller that takes it.
    EXPECT_EQ(pool.CheckAndSetResult(id, Bytes("again"), Answer(200), 0, false), KRD_FAIL);
    const auto freed = StateOf(pool, id);
    EXPECT_FALSE(freed.busy || freed.success || freed.completed);
  }
}

// Duplicates share the bucket and the one queued ID; the bucket is freed
// only after every holder released it.
TEST(BucketManagerTest, DuplicateJoinsTheBucketInFlight) {
  auto pool = MakePoolWithCache(4);
  BucketTicket first, second, third;
  ASSERT_EQ(pool->Query(MakeQuery("vnr/dup"), &first), KRD_OK);
  const uint64_t id = first.Id();
  ASSERT_EQ(pool->Query(MakeQuery("vnr/dup"), &second), KRD_BM_DUPLICATE);
  EXPECT_EQ(second.Id(), id);
  // Joining raises the reference count but does not queue the ID again; a second entry would make
  // workers send the same question twice.
  EXPECT_EQ(pool->QueuedCount(), 1u);
  ASSERT_EQ(Pop(*pool), id);
  // Joining while in work.
  ASSERT_EQ(pool->Query(MakeQuery("vnr/dup"), &third), KRD_BM_DUPLICATE);
  EXPECT_EQ(third.Id(), id);
  EXPECT_EQ(StateOf(*pool, id).reference_count, 3);
  // Letter case makes another question.
  BucketTicket other;
  ASSERT_EQ(pool->Query(MakeQuery("vnr/DUP"), &other), KRD_OK);
  EXPECT_NE(other.Id(), id);

  // One answer serves all three holders. The count then goes from 3 to 1 with the first two
  // releases, and the bucket stays busy so that the third holder can still read it.
  ASSERT_EQ(pool->CheckAndSetResult(id, Bytes("shared"), Answer(200), 0, false), KRD_OK);
  EXPECT_TRUE(HasResult(first));
  first.Release();
  second.Release();
  EXPECT_TRUE(StateOf(*pool, id).busy);
  EXPECT_EQ(StateOf(*pool, id).reference_count, 1);
  third.Release();
  EXPECT_FALSE(StateOf(*pool, id).busy);
  // The answered question is no longer registered.
  BucketTicket fresh;
  // The max age was 0, so the cache has nothing either, and KRD_OK here means a new bucket was
  // taken.
  EXPECT_EQ(pool->Query(MakeQuery("vnr/dup"), &fresh), KRD_OK);
}

// Duplicates are found through the state cache, which does not work before InitCache. The same
// question then takes two buckets and is queued twice, and a look in the result cache is an
// ordinary miss that leaves the ticket empty.
TEST(BucketManagerTest, WithoutInitCacheNoDuplicateIsDetected) {
  BucketManager pool(QuietLog(), 4);
  BucketTicket a, b;
  ASSERT_EQ(pool.Query(MakeQuery("vnr/same"), &a), KRD_OK);
  ASSERT_EQ(pool.Query(MakeQuery("vnr/same"), &b), KRD_OK);
  EXPECT_NE(a.Id(), b.Id());
  EXPECT_EQ(pool.QueuedCount(), 2u);
  BucketTicket none;
  EXPECT_EQ(pool.QueryCacheOnly(MakeQuery("vnr/same"), &none), KRD_NO_CACHE_ITEM);
  EXPECT_FALSE(none.Holds());
}

// The question registered between the pool's first look and its
// registration: the caller joins that bucket and the one it took is freed.
TEST(BucketManagerTest, QuestionRegisteredMeanwhileIsJoinedAndTheTakenBucketFreed) {
  HookedCache* cache = nullptr;
  // Needs at least two serving buckets, because the outer call already holds one when the inner
  // call takes its own. A pool of 5 has four.
  auto pool = MakePoolWithHookedCache(5, &cache);
  BucketTicket inner;
  bool nested = false;
  cache->on_query = [&](const std::string& key) {
    if (nested) return;
    nested = true;
    // The inner call gets KRD_OK because it registers the question first. The outer call goes on
    // after the hook, finds that registration and returns KRD_BM_DUPLICATE.
    EXPECT_EQ(pool->Query(MakeQuery(key), &inner), KRD_OK);
  };
  BucketTicket outer;
  ASSERT_EQ(pool->Query(MakeQuery("vnr/race"), &outer), KRD_BM_DUPLICATE);
  ASSERT_TRUE(inner.Holds());
  EXPECT_EQ(outer.Id(), inner.Id());
  EXPECT_EQ(StateOf(*pool, inner).reference_count, 2);
  // Only the inner call's ID is queued. The outer call must not queue the bucket it gives up, or a
  // worker would pop one that is already free.
  EXPECT_EQ(pool->QueuedCount(), 1u);
  // Only the joined bucket is busy: the one taken for nothing is free again.
  for (uint64_t id = 1; id < pool->BucketCount(); ++id) {
    EXPECT_EQ(StateOf(*pool, id).busy, id == inner.Id()) << id;
  }
  inner.Release();
  outer.Release();
  uint64_t popped = 0;
  // Both holders left before the pop, so the one queued entry is discarded and the bucket freed.
  // The null query pointer shows that a caller may ask for the ID alone.
  EXPECT_EQ(pool->GetNewQuery(&popped, nullptr), KRD_FAIL);
  EXPECT_TRUE(pool->AllBucketsAreFreed());
}

TEST(BucketManagerTest, PoolOfTwoServesOneQuestionAndReportsFullAfterThePause) {
  BucketManager pool(QuietLog(), 2);
  BucketTicket ticket;
  ASSERT_EQ(pool.Query(MakeQuery("vnr/one"), &ticket), KRD_OK);
  EXPECT_EQ(ticket.Id(), 1u);
  const auto start = std::chrono::steady_clock::now();
  BucketTicket none;
  EXPECT_EQ(pool.Query(MakeQuery("vnr/two"), &none), KRD_FULL_ERROR);
  // With its only serving bucket taken, the pool does not report full at once but waits for one to
  // come free, for at least 100 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_FALSE(none.Holds());
  EXPECT_EQ(none.Id(), kNoBucket);
  ticket.Release();
  uint64_t popped = 7;
  // The release alone does not make room, because the abandoned bucket is still queued. This pop
  // discards and frees it; without it the next Query would find the pool full again.
  ASSERT_EQ(pool.GetNewQuery(&popped, nullptr), KRD_FAIL);
  ASSERT_EQ(pool.Query(MakeQuery("vnr/two"), &ticket), KRD_OK);
  EXPECT_EQ(ticket.Id(), 1u);
}

TEST(BucketManagerTest, PoolWithoutServingBucketsAnswersFullAtOnce) {
  // Bucket 0 is never handed out, so a pool of one serves as little as a pool of none.
  for (uint64_t count : {uint64_t{0}, uint64_t{1}}) {
    SCOPED_TRACE(count);
    BucketManager pool(QuietLog(), count);
    ASSERT_EQ(pool.InitCache(10, nullptr, L"", L""), KRD_OK);
    BucketTicket ticket;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.Query(MakeQuery("vnr/q"), &ticket), KRD_FULL_ERROR);
    EXPECT_FALSE(ticket.Holds());
    EXPECT_EQ(pool.QueryCacheOnly(MakeQuery("vnr/q"), &ticket), KRD_FULL_ERROR);
    EXPECT_EQ(pool.SetResultToNewBucket("vnr/q", Bytes("b"), Answer(200), 60, &ticket),
              KRD_FULL_ERROR);
    EXPECT_FALSE(ticket.Holds());
    // A loose bound, so that a slow machine does not fail the test. It catches a call that keeps
    // waiting for a bucket that can never come free.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    uint64_t id = 0;
    EXPECT_EQ(pool.GetNewQuery(&id, nullptr), KRD_EMPTY_ERROR);
    EXPECT_EQ(pool.ReleaseBucket(0), KRD_OUT_OF_BOUNDARY);
    pool.SetAllBucketsCompleteEvent();
    EXPECT_TRUE(pool.AllBucketsAreFreed());
  }
}

// Without a ticket nobody could release the bucket afterwards. The counts at the end show that the
// refused calls left no bucket taken and no ID queued.
TEST(BucketManagerTest, NullTicketIsRefused) {
  auto pool = MakePoolWithCache(4);
  EXPECT_EQ(pool->Query(MakeQuery("vnr/n"), nullptr), KRD_INVALID_PARAMS);
  EXPECT_EQ(pool->QueryCacheOnly(MakeQuery("vnr/n"), nullptr), KRD_INVALID_PARAMS);
  EXPECT_EQ(pool->SetResultToNewBucket("vnr/n", Bytes("b"), Answer(200), 60, nullptr),
            KRD_INVALID_PARAMS);
  EXPECT_EQ(pool->QueuedCount(), 0u);
  EXPECT_TRUE(pool->AllBucketsAreFreed());
}

TEST(BucketManagerTest, QueryCacheOnlyAnswersFromTheCacheAlone) {
  auto pool = MakePoolWithCache(4);
  BucketTicket ticket;
  EXPECT_EQ(pool->QueryCacheOnly(MakeQuery("vnr/miss"), &ticket), KRD_NO_CACHE_ITEM);
  EXPECT_FALSE(ticket.Holds());
  EXPECT_TRUE(pool->AllBucketsAreFreed());  // the bucket taken for the miss is free again
  EXPECT_EQ(pool->QueuedCount(), 0u);

  BucketTicket stored;
  ASSERT_EQ(pool->SetResultToNewBucket("vnr/hit", Bytes("cached"), Answer(200), 60, &stored),
            KRD_OK);
  stored.Release();
  // A hit is copied into a bucket of its own that is completed from the start, so the caller reads
  // it through its ticket like any other answer and has to release it as well.
  ASSERT_EQ(pool->QueryCacheOnly(MakeQuery("vnr/hit"), &ticket), KRD_BM_CACHED);
  EXPECT_TRUE(HasResult(ticket));
  EXPECT_EQ(WaitOn(ticket), WaitOutcome::kSignaled);
  {
    const auto cached = StateOf(*pool, ticket);
    EXPECT_TRUE(cached.completed);
    EXPECT_FALSE(cached.released);
    EXPECT_EQ(cached.result_size, 6u);
  }
  ticket.Release();
  EXPECT_TRUE(pool->AllBucketsAreFreed());
}

TEST(BucketManagerTest, SetResultToNewBucketStoresTheAnswerAsSuccess) {
  auto pool = MakePoolWithCache(4);
  BucketTicket ticket;
  // Never registered in the state cache; stored all the same.
  ASSERT_EQ(pool->SetResultToNewBucket("vnr/ns", Bytes("resp"), Answer(200), 0, &ticket), KRD_OK);
  EXPECT_TRUE(HasResult(ticket));
  EXPECT_EQ(WaitOn(ticket), WaitOutcome::kSignaled);
  EXPECT_EQ(StateOf(*pool, ticket).reference_count, 1);
  EXPECT_EQ(StateOf(*pool, ticket).uri, "vnr/ns");
  ticket.Release();
  EXPECT_TRUE(pool->AllBucketsAreFreed());
  // Max age 0: not cached.
  EXPECT_EQ(pool->QueryCacheOnly(MakeQuery("vnr/ns"), &ticket), KRD_NO_CACHE_ITEM);
}

TEST(BucketManagerTest, ForcedCompleteEventWakesWithoutResult) {
  BucketManager pool(QuietLog(), 4);
  BucketTicket queued, in_work;
  ASSERT_EQ(pool.Query(MakeQuery("vnr/q1"), &queued), KRD_OK);
  ASSERT_EQ(pool.Query(MakeQuery("vnr/q2"), &in_work), KRD_OK);
  // The question asked first is popped first. One bucket is now with a worker and the other still
  // queued, so the forced event is tried on both.
  ASSERT_EQ(Pop(pool), queued.Id());
  const BUCKET_INFO::State before = StateOf(pool, in_work);
  pool.SetAllBucketsCompleteEvent();
  for (const BucketTicket* ticket : {&queued, &in_work}) {
    EXPECT_EQ(WaitOn(*ticket), WaitOutcome::kSignaled);
    EXPECT_FALSE(HasResult(*ticket));
  }
  // The forced event wakes the waiters and changes nothing else in the bucket. A woken caller
  // therefore has to check for a result before it reads one, and still has to release its ticket.
  EXPECT_EQ(StateOf(pool, in_work), before);
  EXPECT_FALSE(pool.AllBucketsAreFreed());
}

TEST(BucketManagerTest, CacheHitOfAnEmptyBodyIsSuccessOnlyThroughQuery) {
  HookedCache* cache = nullptr;
  auto pool = MakePoolWithHookedCache(4, &cache);
  // Replaces the cache's lookup: it reports a hit for vnr/empty alone, with status 200 and no
  // body.
  cache->answer = [](const std::string& key, QueryResponse* out) {
    out->body.clear();
    out->result = Answer(200);
    return key == "vnr/empty";
  };
  BucketTicket via_query, via_cache_only;
  ASSERT_EQ(pool->Query(MakeQuery("vnr/empty"), &via_query), KRD_BM_CACHED);
  EXPECT_TRUE(HasResult(via_query));
  ASSERT_EQ(pool->QueryCacheOnly(MakeQuery("vnr/empty"), &via_cache_only), KRD_BM_CACHED);
  // The two calls treat the same hit differently: Query marks it as a success whatever the body,
  // while QueryCacheOnly leaves an empty one without a result. Both set the event, so neither
  // caller is left waiting.
  EXPECT_FALSE(HasResult(via_cache_only));
  EXPECT_EQ(WaitOn(via_cache_only), WaitOutcome::kSignaled);
  EXPECT_EQ(pool->QueuedCount(), 0u);
}

TEST(BucketManagerTest, InitCacheOnlyOnce) {
  BucketManager pool(QuietLog(), 4);
  EXPECT_EQ(pool.InitCache(10, nullptr, L"", L""), KRD_OK);
  EXPECT_EQ(pool.InitCache(10, nullptr, L"", L""), KRD_ALREADY_INITIALIZED);
  // An empty factory cannot make a result cache, so InitCache fails. The pool stays usable, and a
  // look in the cache is a plain miss.
  BucketManager no_cache(QuietLog(), 4, ResultCacheFactory{});
  EXPECT_EQ(no_cache.InitCache(10, nullptr, L"", L""), KRD_FAIL);
  BucketTicket ticket;
  EXPECT_EQ(no_cache.QueryCacheOnly(MakeQuery("vnr/a"), &ticket), KRD_NO_CACHE_ITEM);
}

TEST(BucketManagerTest, CacheFileCarriesAnswersToTheNextPool) {
  namespace fs = std::filesystem;
  // Declared before the pools so that it is destroyed after them: the second pool is still open on
  // its cache file when the test ends.
  const support::TempFolder temp("vt-pool-cache-");
  const fs::path folder = temp.At("cache");
  {
    BucketManager pool(QuietLog(), 4);
    ASSERT_EQ(pool.InitCache(10, nullptr, L"vnr_file_cache.dat", folder.wstring()), KRD_OK);
    BucketTicket ticket;
    ASSERT_EQ(pool.SetResultToNewBucket("vnr/persist", Bytes("kept"), Answer(200), 3600, &ticket),
              KRD_OK);
  }
  // The first pool has been destroyed by now, so the file is complete and no longer in use when
  // the second pool opens it. The max age of 3600 keeps the answer from expiring in between.
  EXPECT_TRUE(fs::exists(folder / "vnr_file_cache.dat"));
  BucketManager pool(QuietLog(), 4);
  ASSERT_EQ(pool.InitCache(10, nullptr, L"vnr_file_cache.dat", folder.wstring()), KRD_OK);
  BucketTicket ticket;
  ASSERT_EQ(pool.QueryCacheOnly(MakeQuery("vnr/persist"), &ticket), KRD_BM_CACHED);
  EXPECT_EQ(BodyOf(ticket), "kept");
}

}  // namespace
}  // namespace corvane::vantor::test

namespace corvane::vantor::test {
namespace {

// A question its caller sends itself: registered but not queued, its bytes
// moved into the bucket, joinable, answered in place or queued later.
TEST(BucketManagerTest, UnqueuedQuestionIsRegisteredAndAnsweredByItsCaller) {
  for (const bool queued_later : {false, true}) {
    SCOPED_TRACE(queued_later ? "queued later" : "answered by its caller");
    auto pool = MakePoolWithCache(4);
    QUERY_INFO question = MakeQuery("vnr/own", "own input");
    BucketTicket own;
    // The question is registered like any other, but no worker will see it. The caller now has to
    // answer the bucket itself or pass its ID to Enqueue; otherwise those who join it wait in
    // vain.
    ASSERT_EQ(pool->Query(std::move(question), &own, /*queue=*/false), KRD_OK);
    const uint64_t id = own.Id();
    EXPECT_EQ(pool->QueuedCount(), 0u);
    ASSERT_NE(pool->QueryOf(id), nullptr);
    EXPECT_EQ(pool->QueryOf(id)->uri, "vnr/own");
    EXPECT_EQ(pool->QueryOf(id)->body, Bytes("own input"));

    BucketTicket joined;
    ASSERT_EQ(pool->Query(MakeQuery("vnr/own"), &joined), KRD_BM_DUPLICATE);
    EXPECT_EQ(joined.Id(), id);
    // Joining does not queue the ID either, so whether the question goes to a worker remains the
    // first caller's choice.
    EXPECT_EQ(pool->QueuedCount(), 0u);
    if (queued_later) {
      pool->Enqueue(id);
      EXPECT_EQ(pool->QueuedCount(), 1u);
      EXPECT_EQ(Pop(*pool), id);
    }
    ASSERT_EQ(pool->CheckAndSetResult(id, Bytes("answer"), Answer(200), 60, false), KRD_OK);
    EXPECT_EQ(WaitOn(joined), WaitOutcome::kSignaled);
    EXPECT_TRUE(HasResult(joined));
    own.Release();
    joined.Release();
    EXPECT_TRUE(pool->AllBucketsAreFreed());
    // Answered: the cache has it, and the state cache no longer names it.
    BucketTicket again;
    EXPECT_EQ(pool->Query(MakeQuery("vnr/own"), &again, /*queue=*/false), KRD_BM_CACHED);
  }
}

// One serving bucket, reused: a question referring to its caller's bytes
// keeps a copy of its own; neither a worker's answer nor a forced wake of a
// cache hit leaves the event set for the next question.
TEST(BucketManagerTest, ReusedBucketCarriesItsOwnInputAndStartsUnsignaled) {
  // A pool of two has one serving bucket, so each question below must reuse it, and anything left
  // over from the one before would show.
  auto pool = MakePoolWithCache(2);
  std::vector<uint8_t> caller = Bytes("caller bytes");
  QUERY_INFO question = MakeQuery("vnr/reuse", "");
  // The question's own body is empty; `input` refers to the caller's vector and body_size gives
  // its length. The pool has to copy these bytes, as the question may outlive them.
  question.input = caller;
  question.body_size = static_cast<int32_t>(caller.size());
  BucketTicket ticket;
  ASSERT_EQ(pool->Query(std::move(question), &ticket), KRD_OK);
  const uint64_t id = ticket.Id();
  // Overwrites the bytes in place with the same length, so a bucket that still referred to the
  // vector would now show a row of 'x'.
  caller.assign(caller.size(), 'x');
  ASSERT_NE(pool->QueryOf(id), nullptr);
  EXPECT_EQ(pool->QueryOf(id)->body, Bytes("caller bytes"));
  EXPECT_EQ(WaitOn(ticket), WaitOutcome::kTimeout);
  ASSERT_EQ(Pop(*pool), id);
  ASSERT_EQ(pool->CheckAndSetResult(id, Bytes("answer"), Answer(200), 60, false), KRD_OK);
  EXPECT_EQ(WaitOn(ticket), WaitOutcome::kSignaled);
  ticket.Release();

  BucketTicket hit;
  ASSERT_EQ(pool->Query(MakeQuery("vnr/reuse"), &hit), KRD_BM_CACHED);
  EXPECT_EQ(hit.Id(), id);
  EXPECT_EQ(WaitOn(hit), WaitOutcome::kSignaled);
  EXPECT_TRUE(HasResult(hit));
  EXPECT_EQ(BodyOf(hit), "answer");
  // Sets the event once more on a bucket that is already completed. The signal must not survive
  // the release that follows.
  pool->SetAllBucketsCompleteEvent();
  hit.Release();
  EXPECT_TRUE(pool->AllBucketsAreFreed());

  BucketTicket next;
  ASSERT_EQ(pool->Query(MakeQuery("vnr/next"), &next), KRD_OK);
  EXPECT_EQ(next.Id(), id);
  // If the event were still set from the cache hit, this wait would end at once and its caller
  // would wake with no answer.
  EXPECT_EQ(WaitOn(next), WaitOutcome::kTimeout);
  EXPECT_FALSE(HasResult(next));
  EXPECT_EQ(pool->QueryOf(next.Id())->body, Bytes("input"));
}

}  // namespace
}  // namespace corvane::vantor::test
