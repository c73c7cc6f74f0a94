#include "pipeline/bucket_info.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "logging/log_format.h"
#include "pipeline/constructor_exception.h"
#include "pipeline/result_cache.h"

namespace corvane::vantor {

BUCKET_INFO::BUCKET_INFO() = default;

BUCKET_INFO::BUCKET_INFO(const BUCKET_INFO& other) {
  LockedScope<FastMutex> lock(other.lock_);
  answer_ = other.answer_;
  is_completed_ = other.is_completed_;
  is_released_ = other.is_released_;
  is_busy_ = other.is_busy_;
  answer_state_.store(other.answer_state_.load(std::memory_order_relaxed),
                      std::memory_order_relaxed);
  is_registered_ = false;  // the copy is entered in no state cache
  query_ = other.query_;
  ref_bucket_id_ = other.ref_bucket_id_;
  reference_cnt_ = other.reference_cnt_;
  if (other.CompleteEvent) CreateEvent();  // a new event, not set
}

BUCKET_INFO::~BUCKET_INFO() = default;

void BUCKET_INFO::Initialize() {
  CreateEvent();
  Reset();
}

void BUCKET_INFO::CreateEvent() {
  try {
    CompleteEvent = std::make_unique<EventSlot>();
  } catch (const std::system_error& e) {
    throw exception::ConstructorException("CompleteEvent CreateEvent Fails", e.code().value(),
                                          __func__, __FILE__, __LINE__);
  } catch (const std::bad_alloc&) {
    throw exception::ConstructorException("CompleteEvent CreateEvent Fails", ENOMEM, __func__,
                                          __FILE__, __LINE__);
  }
}

void BUCKET_INFO::SetEventLocked() {
  // Before Initialize there is no event and event_set_ stays false. ResetEventLocked relies on
  // this when it uses CompleteEvent without a null check.
  if (!CompleteEvent) return;
  CompleteEvent->event.Set();
  event_set_ = true;
}

void BUCKET_INFO::ResetEventLocked() {
  if (!event_set_) return;
  CompleteEvent->event.Reset();
  event_set_ = false;
}

void BUCKET_INFO::StoreAnswerLocked(bool success) {
  // The release store pairs with the acquire loads in Wait, HasResult and GetResult: whoever sees
  // a state other than kNone also sees answer_ complete. Callers must fill answer_ first.
  answer_state_.store(success ? kUsable : kUnusable, std::memory_order_release);
}

void BUCKET_INFO::ResetLocked() {
  is_completed_ = false;
  is_released_ = false;
  is_busy_ = false;
  answer_state_.store(kNone, std::memory_order_relaxed);
  is_registered_ = false;
  query_.uri.clear();
  query_.body.clear();
  query_.body_size = 0;
  query_.engine_name.clear();
  ref_bucket_id_ = 0;
  reference_cnt_ = 0;
  answer_.body.clear();
  answer_.result.Reset();
  ResetEventLocked();
}

bool BUCKET_INFO::FreeIfDoneLocked() {
  // If the last caller leaves before the answer, DecRef gets false here and the later
  // CompleteWithAnswer frees the bucket; if the answer comes first, DecRef does.
  if (!(is_completed_ && is_released_)) return false;
  ResetLocked();
  return true;
}

void BUCKET_INFO::Reset() {
  LockedScope<FastMutex> lock(lock_);
  ResetLocked();
}

BUCKET_INFO::TakeOutcome BUCKET_INFO::Take(bool wait_for_lock, const CacheLookup* lookup) {
  if (wait_for_lock) {
    lock_.lock();
  } else if (!lock_.try_lock()) {
    return TakeOutcome::kBusy;
  }
  LockedScope<FastMutex> lock(lock_, std::adopt_lock);
  if (is_busy_) return TakeOutcome::kBusy;
  is_busy_ = true;
  ResetEventLocked();
  is_released_ = false;
  ++reference_cnt_;
  if (lookup == nullptr) return TakeOutcome::kTaken;
  if (!lookup->cache->Query(*lookup->uri, &answer_)) {
    // Whatever a lookup left behind is no answer.
    answer_.body.clear();
    answer_.result.Reset();
    return TakeOutcome::kTaken;
  }
  is_completed_ = true;
  StoreAnswerLocked(lookup->empty_is_success || !answer_.body.empty());
  return TakeOutcome::kAnswered;
}

void BUCKET_INFO::AddRef() {
  LockedScope<FastMutex> lock(lock_);
  is_released_ = false;
  ++reference_cnt_;
}

void BUCKET_INFO::MarkRegistered() {
  LockedScope<FastMutex> lock(lock_);
  is_registered_ = true;
}

bool BUCKET_INFO::TryJoin(const std::string& uri) {
  LockedScope<FastMutex> lock(lock_);
  if (!is_busy_ || !is_registered_ || query_.uri != uri) return false;
  is_released_ = false;
  ++reference_cnt_;
  return true;
}

bool BUCKET_INFO::DecRef(int32_t* remaining) {
  LockedScope<FastMutex> lock(lock_);
  bool freed = false;
  if (reference_cnt_ > 0 && --reference_cnt_ == 0) {
    is_released_ = true;
    freed = FreeIfDoneLocked();
  }
  if (remaining) *remaining = reference_cnt_;
  return freed;
}

bool BUCKET_INFO::Complete(bool mark_completed, bool mark_released) {
  LockedScope<FastMutex> lock(lock_);
  if (mark_completed) is_completed_ = true;
  if (mark_released) is_released_ = true;
  return FreeIfDoneLocked();
}

bool BUCKET_INFO::CompleteIfReleased() {
  LockedScope<FastMutex> lock(lock_);
  if (!is_busy_ || !is_released_) return false;
  is_completed_ = true;
  return FreeIfDoneLocked();
}

BUCKET_INFO::AnswerOutcome BUCKET_INFO::CompleteWithAnswer(std::vector<uint8_t>* body,
                                                           const BucketResult& result,
                                                           bool success) {
  LockedScope<FastMutex> lock(lock_);
  if (!is_busy_) return AnswerOutcome::kNotBusy;
  is_completed_ = true;
  if (FreeIfDoneLocked()) return AnswerOutcome::kFreed;
  answer_.body.swap(*body);
  body->clear();
  answer_.result = result;
  StoreAnswerLocked(success);
  SetEventLocked();
  return AnswerOutcome::kStored;
}

void BUCKET_INFO::SetQuery(QUERY_INFO&& query) {
  LockedScope<FastMutex> lock(lock_);
  query_.uri.swap(query.uri);
  if (query.body.empty() && !query.input.empty()) {
    query_.body.assign(query.input.begin(), query.input.end());
  } else {
    query_.body.swap(query.body);
  }
  query_.body_size = query.body_size;
  if (query.engine_name.empty()) {
    query_.engine_name.assign(query.engine_name_input);
  } else {
    query_.engine_name.swap(query.engine_name);
  }
}

void BUCKET_INFO::SetUri(const std::string& uri) {
  LockedScope<FastMutex> lock(lock_);
  query_.uri = uri;
}

bool BUCKET_INFO::IsBusy() const {
  LockedScope<FastMutex> lock(lock_);
  return is_busy_;
}

bool BUCKET_INFO::IsReleased() const {
  LockedScope<FastMutex> lock(lock_);
  return is_released_;
}

void BUCKET_INFO::GetResult(const uint8_t** body, int32_t* size,
                            const BucketResult** result) const {
  const BucketAnswer answer = ReadAnswer();
  if (body) *body = answer.body;
  if (size) *size = answer.body_size;
  if (result) *result = answer.result;
}

BucketAnswer BUCKET_INFO::ReadAnswerLocked() const {
  // An unanswered bucket may be answered meanwhile: read it under the lock.
  LockedScope<FastMutex> lock(lock_);
  return AnswerIn(answer_state_.load(std::memory_order_relaxed));
}

void BUCKET_INFO::SetEvent() {
  LockedScope<FastMutex> lock(lock_);
  SetEventLocked();
}

bool BUCKET_INFO::Wait(uint32_t timeout_ms) {
  // Needed for cache hits, whose event is never set. The wait below holds no bucket lock, since
  // the answering thread needs that lock to set the event.
  if (answer_state_.load(std::memory_order_acquire) != kNone) return true;
  return CompleteEvent && CompleteEvent->event.Wait(timeout_ms);
}

BUCKET_INFO::State BUCKET_INFO::Snapshot() const {
  LockedScope<FastMutex> lock(lock_);
  return State{is_busy_,
               answer_state_.load(std::memory_order_relaxed) == kUsable,
               is_completed_,
               is_released_,
               answer_.body.size(),
               ref_bucket_id_,
               reference_cnt_,
               query_.uri,
               query_.body_size};
}

std::string BUCKET_INFO::Dump() const {
  const State s = Snapshot();
  return FormatLogMessage(
      "Bucket: is_busy_={0},is_success_={1},is_completed_={2},is_released_={3},"
      "v_result_.size={4},ref_bucket_id_={5},reference_cnt_={6},QUERY_INFO.uri={7},"
      "QUERY_INFO.body_size={8}",
      s.busy, s.success, s.completed, s.released, s.result_size, s.ref_bucket_id, s.reference_count,
      s.uri, s.body_size);
}

}  // namespace corvane::vantor
