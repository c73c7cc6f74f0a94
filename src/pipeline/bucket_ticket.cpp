/*
 * Moves a bucket hold between owners and forwards bucket operations to the pool. Each path that
 * gives up the hold empties pool_ and id_ together, so a later Release or the destructor finds
 * nothing to give back.
 */
#include "pipeline/bucket_ticket.h"

#include <utility>

#include "pipeline/bucket_manager.h"

namespace corvane::vantor {

BucketTicket::BucketTicket(BucketTicket&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), id_(std::exchange(other.id_, kNoBucket)) {}

BucketTicket& BucketTicket::operator=(BucketTicket&& other) noexcept {
  if (this != &other) {
    // The bucket held so far goes back first; overwriting the fields would lose its hold.
    Release();
    pool_ = std::exchange(other.pool_, nullptr);
    id_ = std::exchange(other.id_, kNoBucket);
  }
  return *this;
}

KRDStatus BucketTicket::Wait(uint32_t milliseconds, WaitOutcome* wait_result) const {
  if (!pool_) {
    if (wait_result) *wait_result = WaitOutcome::kFailed;
    return KRD_NOT_INITIALIZED;
  }
  return pool_->WaitBucket(id_, milliseconds, wait_result);
}

KRDStatus BucketTicket::HasResult(bool* has_result) const {
  return pool_ ? pool_->HasResult(id_, has_result) : KRD_NOT_INITIALIZED;
}

KRDStatus BucketTicket::GetResult(const uint8_t** body, int32_t* body_size,
                                  const BucketResult** result) const {
  return pool_ ? pool_->GetResult(id_, body, body_size, result) : KRD_NOT_INITIALIZED;
}

std::string BucketTicket::Dump() const { return pool_ ? pool_->DumpBucket(id_) : std::string(); }

void BucketTicket::Release() noexcept {
  // Both fields are emptied before the pool is called, so the ticket holds nothing even when
  // ReleaseBucket throws.
  BucketManager* pool = std::exchange(pool_, nullptr);
  const uint64_t id = std::exchange(id_, kNoBucket);
  if (!pool) return;
  // An exception leaving this noexcept function, which the destructor also runs, would end the
  // process.
  try {
    pool->ReleaseBucket(id);
  } catch (...) {
    // Only its log line can fail; the hold is given back before it.
  }
}

// Nothing is released here: the returned ID now stands for the hold, and dropping it would keep
// the bucket held. An empty ticket returns kNoBucket.
uint64_t BucketTicket::HandOver() noexcept {
  pool_ = nullptr;
  return std::exchange(id_, kNoBucket);
}

}  // namespace corvane::vantor
