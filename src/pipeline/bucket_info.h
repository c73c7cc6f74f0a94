// One slot of the bucket pool: a question in flight, its answer when it
// comes, the event its callers wait on and the count of callers holding it.
//
// Every field is guarded by the bucket's own lock. The pool lock, when held,
// is always taken before it; a cache lookup made while taking the bucket runs
// under it (the result cache never calls back into the pool). Once answered,
// the answer stays as it is until the bucket is freed, so its holders read it
// without the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/query_types.h"
#include "common/thread_annotations.h"
#include "platform/event.h"
#include "platform/fast_mutex.h"

namespace corvane::vantor {

class ResultCacheInterface;

// Aligned to a cache line so that buckets used by different threads at the same
// time do not share one.
class alignas(64) BUCKET_INFO {
 public:
  BUCKET_INFO();
  // A copy has a lock and an event of its own; result and query are copied.
  BUCKET_INFO(const BUCKET_INFO& other);
  BUCKET_INFO& operator=(const BUCKET_INFO&) = delete;
  ~BUCKET_INFO();

  // Creates the completion event (manual reset), then resets the bucket.
  // Throws corvane::exception::ConstructorException when the event cannot be
  // created.
  void Initialize();

  // Clears flags, query, holds and answer, and resets the event: the bucket
  // is free.
  void Reset();

  // A lookup in the result cache made by the taker of a free bucket.
  struct CacheLookup {
    ResultCacheInterface* cache;
    const std::string* uri;
    bool empty_is_success;  // whether a hit with an empty body is a usable answer
  };
  enum class TakeOutcome { kBusy, kTaken, kAnswered };

  // If the bucket is free: marks it busy and adds the taker's hold (kTaken).
  // With `lookup` the cache is then asked under the same lock, and a hit is
  // stored as the bucket's answer with the bucket completed (kAnswered): such
  // a bucket is never registered, so nobody else joins or waits on it and its
  // event is left alone. kBusy when it is busy, or when its lock is in use and
  // `wait_for_lock` is false.
  TakeOutcome Take(bool wait_for_lock, const CacheLookup* lookup);
  bool TryTake(bool wait_for_lock) { return Take(wait_for_lock, nullptr) != TakeOutcome::kBusy; }

  // A caller holds the bucket: is_released_ = false, one more hold.
  void AddRef();

  // The bucket's question has been entered in the state cache under its uri.
  // Cleared when the bucket is freed.
  void MarkRegistered();

  // Adds a hold when the bucket is busy and still carries the registered
  // question `uri`. False when it has been freed (or taken for another
  // question) since the state cache named it.
  bool TryJoin(const std::string& uri);

  // A caller drops its hold. When the count reaches 0 the bucket is released,
  // and when it is also completed it is reset; true is returned then. A count
  // already at 0 is left alone. `remaining` (may be null) receives the holds
  // left.
  bool DecRef(int32_t* remaining);

  // Sets is_completed_ and/or is_released_; when both are set afterwards the
  // bucket is reset and true is returned.
  bool Complete(bool mark_completed, bool mark_released);

  // Marks the bucket completed unless some caller still holds it; true when
  // it was (and so was freed).
  bool CompleteIfReleased();

  enum class AnswerOutcome { kStored, kFreed, kNotBusy };

  // Marks a busy bucket completed. If nobody holds it any more it is reset
  // (kFreed) and nothing is stored. Otherwise the answer is moved in (`body`
  // is left empty), it is usable when `success` says so and the event is set
  // (kStored). A free bucket is left alone (kNotBusy).
  AnswerOutcome CompleteWithAnswer(std::vector<uint8_t>* body, const BucketResult& result,
                                   bool success);

  // Takes over the question's bytes (`query` is left empty), or copies them
  // from the caller's input it refers to.
  void SetQuery(QUERY_INFO&& query);
  void SetUri(const std::string& uri);

  bool IsBusy() const;
  bool IsReleased() const;
  // Busy and holding a usable answer.
  bool HasResult() const noexcept {
    return answer_state_.load(std::memory_order_acquire) == kUsable;
  }

  // The stored answer; `*body` is null when it is empty. The pointers stay
  // valid until the bucket is reset.
  void GetResult(const uint8_t** body, int32_t* size, const BucketResult** result) const;
  // HasResult and GetResult at once.
  BucketAnswer ReadAnswer() const {
    const AnswerState state = answer_state_.load(std::memory_order_acquire);
    // Answered: the answer stays as it is until the bucket is freed.
    return state != kNone ? AnswerIn(state) : ReadAnswerLocked();
  }

  // The question, for whoever sends it and for the state cache's entry. Only
  // the pool's SetQuery (before the bucket is registered or queued) and Reset
  // (after the answer) write it.
  const QUERY_INFO& Query() const noexcept { return query_; }

  // Sets the event (under the bucket's lock).
  void SetEvent();
  // True when the bucket is answered or its event was set within `timeout_ms`
  // (kInfinite: no limit).
  bool Wait(uint32_t timeout_ms);

  // The flags and counts of the bucket at one moment (what Dump prints).
  struct State {
    bool busy = false;
    bool success = false;
    bool completed = false;
    bool released = false;
    size_t result_size = 0;
    uint64_t ref_bucket_id = 0;
    int32_t reference_count = 0;
    std::string uri;
    int32_t body_size = 0;
    bool operator==(const State&) const = default;
  };
  State Snapshot() const;
  std::string Dump() const;

 private:
  // Whether the bucket holds an answer, and whether it is a usable one. Set
  // with the answer and cleared when the bucket is freed; read without the
  // lock.
  enum AnswerState : uint8_t { kNone, kUnusable, kUsable };

  void CreateEvent();
  BucketAnswer AnswerIn(AnswerState state) const noexcept {
    return BucketAnswer{state == kUsable, answer_.body.empty() ? nullptr : answer_.body.data(),
                        static_cast<int32_t>(answer_.body.size()), &answer_.result};
  }
  BucketAnswer ReadAnswerLocked() const VT_EXCLUDES(lock_);  // takes the lock
  void ResetLocked() VT_REQUIRES(lock_);
  bool FreeIfDoneLocked() VT_REQUIRES(lock_);
  void SetEventLocked() VT_REQUIRES(lock_);
  void ResetEventLocked() VT_REQUIRES(lock_);
  void StoreAnswerLocked(bool success) VT_REQUIRES(lock_);

  // Written under lock_ before answer_state_ shows it; read without the lock
  // from then on (it stays until the bucket is freed).
  QueryResponse answer_;
  // FastMutex pays here: a cache hit through the exported functions takes
  // its bucket's lock, and bench_hot_paths gives 125 ns a hit (one thread)
  // against 135 ns with std::mutex, side by side. bench_bucket_pool_bench's
  // take+release alone is the other way round (80 ns with std::mutex against
  // 110 ns, one thread; the same p50 at 8 and 32 threads).
  mutable FastMutex lock_;
  bool is_completed_ VT_GUARDED_BY(lock_) = false;
  bool is_released_ VT_GUARDED_BY(lock_) = false;
  bool is_busy_ VT_GUARDED_BY(lock_) = false;
  bool is_registered_ VT_GUARDED_BY(lock_) = false;
  // True from a Set of the event until the Reset that follows: a bucket whose
  // event nobody set is taken and freed without touching it.
  bool event_set_ VT_GUARDED_BY(lock_) = false;
  std::atomic<AnswerState> answer_state_{kNone};
  // On a cache line of its own, like the bucket.
  struct alignas(64) EventSlot {
    Event event{/*manual_reset=*/true, /*initially_set=*/false};
  };
  std::unique_ptr<EventSlot> CompleteEvent;
  QUERY_INFO query_;
  uint64_t ref_bucket_id_ VT_GUARDED_BY(lock_) = 0;
  int32_t reference_cnt_ VT_GUARDED_BY(lock_) = 0;
};

}  // namespace corvane::vantor
