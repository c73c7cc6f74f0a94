// BucketTicket: one caller's hold on a bucket of the pool.
//
// A ticket comes from the pool with the bucket it holds and gives the bucket
// back exactly once: when it is released, when it goes out of scope, or, once
// handed on (HandOver), by whoever took the bucket ID from it (a result
// record, which gives it back by ID when the host deletes the result). A
// ticket moves and never copies, so no path can give a bucket back twice or
// forget it.
#pragma once

#include <cstdint>
#include <string>

#include "common/krd_status.h"
#include "common/query_types.h"

namespace corvane::vantor {

class BucketManager;
enum class WaitOutcome : uint32_t;

class BucketTicket {
 public:
  BucketTicket() noexcept = default;
  ~BucketTicket() { Release(); }
  BucketTicket(BucketTicket&& other) noexcept;
  BucketTicket& operator=(BucketTicket&& other) noexcept;
  BucketTicket(const BucketTicket&) = delete;
  BucketTicket& operator=(const BucketTicket&) = delete;

  bool Holds() const noexcept { return pool_ != nullptr; }
  // The bucket held; kNoBucket when none is.
  uint64_t Id() const noexcept { return id_; }

  // The bucket operations of the pool (BucketManager::WaitBucket, HasResult,
  // GetResult, DumpBucket) on the bucket held; KRD_NOT_INITIALIZED (an empty
  // dump) when none is.
  KRDStatus Wait(uint32_t milliseconds, WaitOutcome* wait_result) const;
  KRDStatus HasResult(bool* has_result) const;
  KRDStatus GetResult(const uint8_t** body, int32_t* body_size, const BucketResult** result) const;
  // HasResult and GetResult at once (BucketManager::ReadAnswer). Defined
  // inline in bucket_manager.h, which its callers include.
  inline KRDStatus ReadAnswer(BucketAnswer* answer) const;
  std::string Dump() const;

  // Gives the bucket back now; nothing when none is held.
  void Release() noexcept;
  // Hands the hold to a holder that gives the bucket back by ID later
  // (BucketManager::ReleaseBucket); the ticket then holds nothing.
  uint64_t HandOver() noexcept;

 private:
  friend class BucketManager;
  BucketTicket(BucketManager* pool, uint64_t id) noexcept : pool_(pool), id_(id) {}

  BucketManager* pool_ = nullptr;  // the pool outlives its tickets
  uint64_t id_ = kNoBucket;
};

}  // namespace corvane::vantor
