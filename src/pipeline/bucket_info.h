// One slot of the bucket pool: a question in flight, its answer when it
// comes, the event its callers wait on and the count of callers holding it.
//
// Every field is guarded by the bucket's own lock. The pool lock, when held,
// is always taken before it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/query_types.h"
#include "platform/event.h"

namespace corvane::vantor {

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

  // If the bucket is free: marks it busy, resets its event and adds the
  // taker's hold. False when it is busy, or when its lock is in use and
  // `wait_for_lock` is false.
  bool TryTake(bool wait_for_lock);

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
  // is left empty), is_success_ becomes `success` and the event is set
  // (kStored). A free bucket is left alone (kNotBusy).
  AnswerOutcome CompleteWithAnswer(std::vector<uint8_t>* body, const BucketResult& result,
                                   bool success);

  // Takes over the question's bytes (`query` is left empty).
  void SetQuery(QUERY_INFO&& query);
  void SetUri(const std::string& uri);
  std::string Uri() const;

  bool IsBusy() const;
  bool IsReleased() const;
  // Busy and holding a usable answer.
  bool HasResult() const;

  // The stored answer; `*body` is null when it is empty. The pointers stay
  // valid until the bucket is reset.
  void GetResult(const uint8_t** body, int32_t* size, const BucketResult** result) const;

  // The question, for whoever sends it and for the state cache's entry. Only
  // the pool's SetQuery (before the bucket is registered or queued) and Reset
  // (after the answer) write it.
  const QUERY_INFO& Query() const noexcept { return query_; }

  void SetEvent();
  // True when the event was set within `timeout_ms` (kInfinite: no limit).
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
  void CreateEvent();
  void ResetLocked();
  bool FreeIfDoneLocked();

  std::vector<uint8_t> v_result_;
  BucketResult result_;
  mutable std::mutex lock_;
  bool is_completed_ = false;
  bool is_released_ = false;
  bool is_busy_ = false;
  bool is_success_ = false;
  bool is_registered_ = false;
  // On a cache line of its own, like the bucket.
  struct alignas(64) EventSlot {
    Event event{/*manual_reset=*/true, /*initially_set=*/false};
  };
  std::unique_ptr<EventSlot> CompleteEvent;
  QUERY_INFO query_;
  uint64_t ref_bucket_id_ = 0;
  int32_t reference_cnt_ = 0;
};

}  // namespace corvane::vantor
