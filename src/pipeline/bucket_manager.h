// The pool of buckets that carry a service's questions in flight.
//
// The pool hands out free buckets, answers from the result cache when it can,
// lets a caller whose question is already in flight join that bucket (through
// the state cache), queues bucket IDs for the worker threads, stores their
// answers and frees a bucket once it is both answered and no longer held.
//
// Bucket IDs are indexes 1 to N - 1; bucket 0 is never handed out. Every
// operation taking an ID answers KRD_OUT_OF_BOUNDARY for one outside that
// range, and KRD_INVALID_PARAMS for a null out-parameter it must fill.
//
// Locks: what goes with the state cache runs under the lock of the question's
// entry (its shard in the state cache), which is taken before a bucket's
// lock: a lookup with the join that follows it, a registration, and the
// discarding of an abandoned bucket with the removal of its entry. A join
// checks, under the bucket's lock, that the bucket still carries the
// registered question, since a question is unregistered before its bucket is
// freed but a bucket is freed without the entry's lock. The result cache is
// asked for a new question under the lock of the bucket just taken for it
// (it never calls back into the pool) and otherwise called without a bucket's
// or an entry's lock. Taking, answering, releasing and freeing a bucket
// need only the bucket's own lock, so they never wait for each other across
// buckets; the pool lock only orders the scans of the whole pool at a stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/krd_status.h"
#include "common/query_types.h"
#include "logging/log.h"
#include "pipeline/bucket_info.h"
#include "pipeline/bucket_state_cache.h"
#include "pipeline/bucket_ticket.h"
#include "pipeline/cmd_queue.h"
#include "pipeline/result_cache.h"
#include "platform/thread_slot.h"

namespace corvane::vantor {

class CShmPerfObjectEx;

// How a wait on a bucket ended. The numbers are the ones log lines show.
enum class WaitOutcome : uint32_t {
  kSignaled = 0,
  kTimeout = 258,
  kFailed = 0xFFFFFFFFu,  // the bucket ID is invalid
};
constexpr uint32_t format_as(WaitOutcome outcome) noexcept {
  return static_cast<uint32_t>(outcome);
}

class BucketManager : public CommonLogger {
 public:
  // `bucket_count` buckets, bucket 0 marked busy (none when the count is 0).
  // InitCache then makes a vtCache. Throws ConstructorException when a
  // bucket's event cannot be created.
  BucketManager(std::shared_ptr<CCNamedLog> logger, uint64_t bucket_count);
  // The same with the cache made by `cache_factory` instead.
  BucketManager(std::shared_ptr<CCNamedLog> logger, uint64_t bucket_count,
                ResultCacheFactory cache_factory);
  BucketManager(const BucketManager&) = delete;
  BucketManager& operator=(const BucketManager&) = delete;
  ~BucketManager();

  // Makes the result cache (`capacity` entries, `counters` may be null) and
  // the state cache and switches both on. With a non-empty
  // `cache_file_name` the cache is read from that file in `data_folder`
  // (empty: the current directory); a missing or unreadable file leaves it
  // empty (the cache logs why). KRD_OK once both are on; KRD_ALREADY_INITIALIZED
  // on a second call; KRD_FAIL or KRD_NO_MEMORY_ERROR when no cache could be
  // made (both stay off).
  KRDStatus InitCache(int32_t capacity, std::shared_ptr<CShmPerfObjectEx> counters,
                      const std::wstring& cache_file_name, const std::wstring& data_folder);

  // Callers hold a bucket through a BucketTicket (bucket_ticket.h), which
  // waits on it, reads its answer and gives it back. Asking again with a
  // ticket that holds a bucket first gives that bucket back.

  // KRD_OK (new bucket, queued for a worker), KRD_BM_DUPLICATE (joined the
  // bucket of the same question), KRD_BM_CACHED (answered from the result
  // cache), KRD_FULL_ERROR (no free bucket; the ticket holds none) or
  // KRD_OUT_OF_BOUNDARY. The question moves into the bucket only when a new
  // bucket is registered for it; on any other outcome `query` is left as it
  // was. With `queue` false a new bucket is registered but not queued: its
  // caller sends the question itself (ConnectionPool::Ask) or queues it with
  // Enqueue.
  KRDStatus Query(QUERY_INFO&& query, BucketTicket* ticket, bool queue = true);

  // Answers only from the result cache: KRD_BM_CACHED, KRD_NO_CACHE_ITEM or
  // KRD_FULL_ERROR; the ticket holds a bucket only with KRD_BM_CACHED.
  KRDStatus QueryCacheOnly(const QUERY_INFO& query, BucketTicket* ticket);

  // For a response the host fetched itself: a new bucket for `uri` holding
  // the answer as a success. KRD_FULL_ERROR when no bucket is free.
  KRDStatus SetResultToNewBucket(const std::string& uri, std::vector<uint8_t> body,
                                 const BucketResult& result, int64_t max_age, BucketTicket* ticket);

  // By bucket ID, for those that carry IDs by design: the workers and the
  // connection pool (the queue and a hand-over carry IDs), a caller sending
  // its unqueued question itself (ConnectionPool::Ask takes the ID), and a
  // result record that took the hold (BucketTicket::HandOver) and gives it
  // back when the host deletes the result.

  // Queues a bucket that Query left unqueued.
  void Enqueue(uint64_t id);

  // The question a busy bucket carries; null for an invalid ID. Valid until
  // the bucket is answered.
  const QUERY_INFO* QueryOf(uint64_t id) const noexcept {
    return IsValidId(id) ? &buckets_[id].Query() : nullptr;
  }

  // Whether the answer of a held bucket is usable, and the answer; the
  // pointers stay valid until the bucket is freed.
  KRDStatus ReadAnswer(uint64_t id, BucketAnswer* answer) const {
    if (!IsValidId(id)) return KRD_OUT_OF_BOUNDARY;
    *answer = buckets_[id].ReadAnswer();
    return KRD_OK;
  }

  // The holder drops its hold.
  KRDStatus ReleaseBucket(uint64_t id);

  // For a worker: the next queued bucket and its question. KRD_EMPTY_ERROR
  // when nothing is queued; KRD_FAIL when the bucket was abandoned by all its
  // callers (it is discarded and freed). The question stays valid until the
  // worker's CheckAndSetResult for that ID.
  KRDStatus GetNewQuery(uint64_t* id, const QUERY_INFO** query);

  // Stores a worker's answer (and caches it: status 200 and max_age > 0),
  // wakes the bucket's callers, or frees the bucket when nobody holds it.
  // KRD_FAIL when the bucket is not busy.
  KRDStatus CheckAndSetResult(uint64_t id, std::vector<uint8_t> body, const BucketResult& result,
                              int64_t max_age, bool force_success);
  // The same, the body taken from `*body`, which gets back a buffer of the
  // pool's (empty, its memory kept) for the next answer.
  KRDStatus CheckAndSetResultExchange(uint64_t id, std::vector<uint8_t>* body,
                                      const BucketResult& result, int64_t max_age,
                                      bool force_success);

  // Auto-reset; set by every queued bucket.
  Event& GetQueueEvent() noexcept { return cmd_queue_.GetEvent(); }

  // Sets the event of every busy bucket; their flags stay, so the woken
  // callers find no answer unless one was stored.
  void SetAllBucketsCompleteEvent();
  // True when no bucket is busy.
  bool AllBucketsAreFreed();

  // The state of a bucket; nothing for an invalid ID.
  std::optional<BUCKET_INFO::State> StateOf(uint64_t id) const {
    if (!IsValidId(id)) return std::nullopt;
    return buckets_[id].Snapshot();
  }

  uint64_t BucketCount() const noexcept { return bucket_count_; }
  // Queued IDs not yet taken by a worker.
  size_t QueuedCount() const { return cmd_queue_.Size(); }
  // How often a request found every bucket busy and paused before trying again.
  uint64_t FullPauseCount() const noexcept { return full_pauses_.load(std::memory_order_relaxed); }

 private:
  // What a ticket does with the bucket it holds (BucketTicket's Wait,
  // HasResult, GetResult, Dump); an invalid ID is refused as above.
  friend class BucketTicket;
  // Waits on the bucket's event (asleep, no CPU used); *wait_result is
  // kSignaled or kTimeout (kFailed for an invalid ID).
  KRDStatus WaitBucket(uint64_t id, uint32_t milliseconds, WaitOutcome* wait_result);
  // *has_result: the bucket is busy and holds a usable answer.
  KRDStatus HasResult(uint64_t id, bool* has_result);
  // The answer; *body is null when it is empty. The pointers stay valid
  // until the bucket is freed (the caller holds it).
  KRDStatus GetResult(uint64_t id, const uint8_t** body, int32_t* body_size,
                      const BucketResult** result);
  // The dump text of a bucket; empty for an invalid ID.
  std::string DumpBucket(uint64_t id);

  bool IsValidId(uint64_t id) const noexcept { return id != 0 && id < bucket_count_; }
  // A free bucket, taken; with `lookup`, *answered tells whether the cache
  // answered it (see BUCKET_INFO::Take).
  uint64_t GetOneBucket(const BUCKET_INFO::CacheLookup* lookup, bool* answered);
  // The retry of GetOneBucket after a pause, once the pool was found full.
  uint64_t GetOneBucketAfterPause(const BUCKET_INFO::CacheLookup* lookup, bool* answered);
  uint64_t ScanForFreeBucket(const BUCKET_INFO::CacheLookup* lookup, bool* answered);
  // Puts the bucket `id` (kNoBucket: none) into `ticket`, which holds
  // none.
  void Hold(uint64_t id, BucketTicket* ticket);

  std::vector<BUCKET_INFO> buckets_;
  const uint64_t bucket_count_;
  // Where a search for a free bucket starts, one place per thread slot: a
  // thread goes on from where its last search in this pool ended, and writes
  // only its slot's own cache line, only when the place moves. As many as
  // there are slots: threads sharing a place would start where another one
  // just took a bucket and try the locks of buckets in use.
  static constexpr size_t kSearchHints = kThreadSlots;
  struct alignas(64) SearchHint {
    std::atomic<uint32_t> next{0};
  };
  SearchHint hints_[kSearchHints];
  std::atomic<uint64_t> full_pauses_{0};
  std::atomic<bool> cache_enabled_{false};
  std::atomic<bool> state_cache_enabled_{false};
  std::mutex pool_lock_;
  std::mutex init_lock_;  // serialises InitCache
  std::shared_ptr<BucketStateCache> state_cache_;
  CCmdQueue cmd_queue_;
  std::shared_ptr<ResultCacheInterface> cache_;
  ResultCacheFactory cache_factory_;
};

// Inline: every cache hit reads its answer here. Out of line the answer is
// copied through memory into the caller's: BM_LibraryCacheHit (one thread)
// took 129 ns a hit that way, 114 ns inline, as before the ticket read it.
inline KRDStatus BucketTicket::ReadAnswer(BucketAnswer* answer) const {
  return pool_ ? pool_->ReadAnswer(id_, answer) : KRD_NOT_INITIALIZED;
}

}  // namespace corvane::vantor
