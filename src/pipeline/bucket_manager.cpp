#include "pipeline/bucket_manager.h"

#include "platform/spread_rw_lock.h"

#include <chrono>
#include <new>
#include <thread>

namespace corvane::vantor {

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(100);

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

BucketManager::BucketManager(std::shared_ptr<CCNamedLog> logger, uint64_t bucket_count)
    : BucketManager(std::move(logger), bucket_count, VtResultCacheFactory()) {}

BucketManager::BucketManager(std::shared_ptr<CCNamedLog> logger, uint64_t bucket_count,
                             ResultCacheFactory cache_factory)
    : CommonLogger(std::move(logger)),
      buckets_(bucket_count),
      bucket_count_(bucket_count),
      cache_factory_(std::move(cache_factory)) {
  for (auto& bucket : buckets_) bucket.Initialize();
  // Threads in different slots start apart.
  for (size_t i = 0; i < kSearchHints; ++i) {
    hints_[i].next.store(static_cast<uint32_t>(i * 7), std::memory_order_relaxed);
  }
  // Bucket 0 is never handed out.
  if (bucket_count_ > 0) buckets_[0].TryTake(/*wait_for_lock=*/true);
}

BucketManager::~BucketManager() = default;

KRDStatus BucketManager::InitCache(int32_t capacity, std::shared_ptr<CShmPerfObjectEx> counters,
                                   const std::wstring& cache_file_name,
                                   const std::wstring& data_folder) {
  std::lock_guard<std::mutex> init_once(init_lock_);
  if (cache_) return KRD_ALREADY_INITIALIZED;
  std::shared_ptr<ResultCacheInterface> cache;
  std::shared_ptr<BucketStateCache> state_cache;
  try {
    if (cache_factory_) cache = cache_factory_(capacity, logger_, std::move(counters));
    if (!cache) return KRD_FAIL;
    if (!cache_file_name.empty()) {
      // A missing or unreadable file leaves the cache empty; the cache logs it.
      (void)cache->Init(cache_file_name, data_folder.empty() ? nullptr : &data_folder);
    }
    state_cache = std::make_shared<BucketStateCache>(logger_, static_cast<size_t>(bucket_count_));
  } catch (const std::bad_alloc&) {
    return KRD_NO_MEMORY_ERROR;
  }
  state_cache_ = std::move(state_cache);
  cache_ = std::move(cache);
  // The switches publish the caches to the other threads.
  state_cache_enabled_.store(true, std::memory_order_release);
  cache_enabled_.store(true, std::memory_order_release);
  return KRD_OK;
}

uint64_t BucketManager::ScanForFreeBucket(const BUCKET_INFO::CacheLookup* lookup, bool* answered) {
  // A thread starts where its last search in this pool ended, so it tends to
  // take the bucket it used last (still in its processor's cache) and threads
  // spread over the pool without sharing a cursor. The first round passes
  // over buckets whose lock is in use (another thread is at them), all but
  // the first; the second waits for each lock.
  if (bucket_count_ == 0) return kNoBucket;
  std::atomic<uint32_t>& hint = hints_[SpreadRwLock::ThreadSlot() % kSearchHints].next;
  const uint32_t last = hint.load(std::memory_order_relaxed);
  // The hint is a bucket ID of this pool: no division unless it is not.
  const uint64_t start = last < bucket_count_ ? last : last % bucket_count_;
  for (bool wait_for_lock : {false, true}) {
    uint64_t id = start;
    for (uint64_t scanned = 0; scanned < bucket_count_; ++scanned) {
      // The bucket this thread used last is nearly always free and its lock
      // idle: taking the lock costs less than trying it.
      const BUCKET_INFO::TakeOutcome taken =
          buckets_[id].Take(wait_for_lock || scanned == 0, lookup);
      if (taken != BUCKET_INFO::TakeOutcome::kBusy) {
        if (id != last) hint.store(static_cast<uint32_t>(id), std::memory_order_relaxed);
        *answered = taken == BUCKET_INFO::TakeOutcome::kAnswered;
        return id;
      }
      id = id + 1 == bucket_count_ ? 0 : id + 1;
    }
  }
  return kNoBucket;
}

uint64_t BucketManager::GetOneBucket(const BUCKET_INFO::CacheLookup* lookup, bool* answered) {
  // Taking a free bucket needs no pool lock: a free bucket is registered
  // nowhere, so no caller can be joining it.
  const uint64_t id = ScanForFreeBucket(lookup, answered);
  return id != kNoBucket ? id : GetOneBucketAfterPause(lookup, answered);
}

uint64_t BucketManager::GetOneBucketAfterPause(const BUCKET_INFO::CacheLookup* lookup,
                                               bool* answered) {
  VT_LOG(logger_, VT_DEBUG, "Bucket is full");
  // Without a bucket that could ever serve, waiting helps nobody.
  if (bucket_count_ < 2) return kNoBucket;
  full_pauses_.fetch_add(1, std::memory_order_relaxed);
  std::this_thread::sleep_for(kRetryPause);
  const uint64_t id = ScanForFreeBucket(lookup, answered);
  if (id == kNoBucket) VT_LOG(logger_, VT_DEBUG, "Bucket is full");
  return id;
}

KRDStatus BucketManager::Query(QUERY_INFO&& query, BucketTicket* ticket, bool queue) {
  if (ticket == nullptr) return KRD_INVALID_PARAMS;
  if (ticket->Holds()) ticket->Release();
  const bool use_state_cache = state_cache_enabled_.load(std::memory_order_acquire);
  // With nothing registered there is nothing to join: no lock for the check
  // (unless the check's DEBUG line is to be written).
  if (use_state_cache &&
      (state_cache_->MayHoldEntries() || log_detail::Enabled(logger_, VT_DEBUG))) {
    const uint64_t other = state_cache_->Join(query.uri, [&](uint64_t named) {
      return IsValidId(named) && buckets_[named].TryJoin(query.uri);
    });
    if (other != kNoBucket) {
      VT_LOG(logger_, VT_DEBUG, "Duplicated query: {0}. Bucket ID: {1}", query.uri, other);
      Hold(other, ticket);
      return KRD_BM_DUPLICATE;
    }
  }

  // The cache is asked once a bucket is taken, under the bucket's lock: a
  // hit fills it at once.
  const bool use_cache = cache_enabled_.load(std::memory_order_acquire);
  const BUCKET_INFO::CacheLookup lookup{use_cache ? cache_.get() : nullptr, &query.uri,
                                        /*empty_is_success=*/true};
  bool answered = false;
  const uint64_t new_id = GetOneBucket(use_cache ? &lookup : nullptr, &answered);
  if (new_id == kNoBucket) return KRD_FULL_ERROR;
  BUCKET_INFO& bucket = buckets_[new_id];
  if (answered) {
    VT_LOG(logger_, VT_DEBUG, "Hit Cache: {0}. Bucket ID: {1}", query.uri, new_id);
    Hold(new_id, ticket);
    return KRD_BM_CACHED;
  }

  // The question is in the bucket before the bucket is registered, so a
  // caller joining it sees the question it asked; the entry refers to the
  // bucket's uri.
  bucket.SetQuery(std::move(query));
  const std::string& uri = bucket.Query().uri;

  if (use_state_cache) {
    const uint64_t other = state_cache_->JoinOrInsert(
        uri, new_id,
        [&](uint64_t named) { return IsValidId(named) && buckets_[named].TryJoin(uri); },
        [&] { bucket.MarkRegistered(); });
    if (other != new_id) {
      // The same question was registered meanwhile: it was joined, and the
      // bucket taken for nothing is freed.
      VT_LOG(logger_, VT_WARN,
             "Duplicated query after getting one bucket: {0}. Bucket ID: {1}, Released "
             "bucket ID: {2}",
             uri, other, new_id);
      bucket.Complete(/*mark_completed=*/true, /*mark_released=*/true);
      Hold(other, ticket);
      return KRD_BM_DUPLICATE;
    }
  }

  if (!IsValidId(new_id)) {
    VT_LOG(logger_, VT_ERROR, "Invalid Bucket ID: {0}", new_id);
    return KRD_OUT_OF_BOUNDARY;
  }
  Hold(new_id, ticket);
  if (queue) Enqueue(new_id);
  return KRD_OK;
}

void BucketManager::Enqueue(uint64_t id) {
  if (!IsValidId(id)) return;
  VT_LOG(logger_, VT_DEBUG, "Push Bucket ID: {0}: {1}", id, buckets_[id].Dump());
  cmd_queue_.Push(id);
}

KRDStatus BucketManager::QueryCacheOnly(const QUERY_INFO& query, BucketTicket* ticket) {
  if (ticket == nullptr) return KRD_INVALID_PARAMS;
  ticket->Release();
  if (!cache_enabled_.load(std::memory_order_acquire)) return KRD_NO_CACHE_ITEM;

  // A hit with an empty body is no usable answer here.
  const BUCKET_INFO::CacheLookup lookup{cache_.get(), &query.uri, /*empty_is_success=*/false};
  bool answered = false;
  const uint64_t new_id = GetOneBucket(&lookup, &answered);
  if (new_id == kNoBucket) return KRD_FULL_ERROR;
  if (!answered) {
    buckets_[new_id].Complete(/*mark_completed=*/true, /*mark_released=*/true);
    return KRD_NO_CACHE_ITEM;
  }
  VT_LOG(logger_, VT_DEBUG, "Hit Cache: {0}. Bucket ID: {1}", query.uri, new_id);
  Hold(new_id, ticket);
  return KRD_BM_CACHED;
}

KRDStatus BucketManager::WaitBucket(uint64_t id, uint32_t milliseconds, WaitOutcome* wait_result) {
  if (!IsValidId(id)) {
    if (wait_result) *wait_result = WaitOutcome::kFailed;
    return KRD_OUT_OF_BOUNDARY;
  }
  const bool signaled = buckets_[id].Wait(milliseconds);
  if (wait_result) *wait_result = signaled ? WaitOutcome::kSignaled : WaitOutcome::kTimeout;
  return KRD_OK;
}

KRDStatus BucketManager::HasResult(uint64_t id, bool* has_result) {
  if (!IsValidId(id)) return KRD_OUT_OF_BOUNDARY;
  if (has_result == nullptr) return KRD_INVALID_PARAMS;
  *has_result = buckets_[id].HasResult();
  return KRD_OK;
}

KRDStatus BucketManager::GetResult(uint64_t id, const uint8_t** body, int32_t* body_size,
                                   const BucketResult** result) {
  if (!IsValidId(id)) return KRD_OUT_OF_BOUNDARY;
  buckets_[id].GetResult(body, body_size, result);
  return KRD_OK;
}

KRDStatus BucketManager::ReleaseBucket(uint64_t id) {
  if (!IsValidId(id)) return KRD_OUT_OF_BOUNDARY;
  int32_t remaining = 0;
  if (buckets_[id].DecRef(&remaining)) {
    VT_LOG(logger_, VT_DEBUG, "Bucket ID: {0} Released.", id);
  } else if (remaining > 0) {
    VT_LOG(logger_, VT_DEBUG, "Bucket ID: {0} Ref decreased. Remaining Ref count:{1}", id,
           remaining);
  } else {
    VT_LOG(logger_, VT_DEBUG,
           "Bucket ID: {0} Ref decreased. Ref count is 0. Wait for query complete.", id);
  }
  return KRD_OK;
}

KRDStatus BucketManager::GetNewQuery(uint64_t* id, const QUERY_INFO** query) {
  if (id == nullptr) return KRD_INVALID_PARAMS;
  *id = kNoBucket;
  if (query) *query = nullptr;
  uint64_t popped = 0;
  if (cmd_queue_.Pop(&popped) != KRD_OK) return KRD_EMPTY_ERROR;
  if (!IsValidId(popped)) return KRD_OUT_OF_BOUNDARY;
  BUCKET_INFO& bucket = buckets_[popped];
  // A caller dropping its hold from now on leaves the bucket to this worker's
  // answer, so a held bucket is handed out at once.
  bool discarded = false;
  if (bucket.IsReleased()) {
    // Nobody waits for it. Its question is still registered: unregister it
    // before the bucket is freed. Under its entry's lock no caller joins it
    // meanwhile.
    if (state_cache_enabled_.load(std::memory_order_acquire)) {
      state_cache_->DeleteIf(
          bucket.Query().uri, popped, [&] { return bucket.IsReleased(); },
          [&] { discarded = bucket.CompleteIfReleased(); });
    } else {
      discarded = bucket.CompleteIfReleased();
    }
  }
  if (!discarded) {
    *id = popped;
    if (query) *query = &bucket.Query();
    return KRD_OK;
  }
  VT_LOG(logger_, VT_DEBUG, "Discard Bucket ID: {0} because IsReleased is true", popped);
  return KRD_FAIL;
}

KRDStatus BucketManager::CheckAndSetResult(uint64_t id, std::vector<uint8_t> body,
                                           const BucketResult& result, int64_t max_age,
                                           bool force_success) {
  return CheckAndSetResultExchange(id, &body, result, max_age, force_success);
}

KRDStatus BucketManager::CheckAndSetResultExchange(uint64_t id, std::vector<uint8_t>* answer_body,
                                                   const BucketResult& result, int64_t max_age,
                                                   bool force_success) {
  if (!IsValidId(id)) return KRD_OUT_OF_BOUNDARY;
  if (answer_body == nullptr) return KRD_INVALID_PARAMS;
  std::vector<uint8_t>& body = *answer_body;
  BUCKET_INFO& bucket = buckets_[id];
  // Only the bucket's answer (below) lets its question change: the one who
  // answers reads it in place.
  const std::string& uri = bucket.Query().uri;

  if (cache_enabled_.load(std::memory_order_acquire) && result.status_code == 200 && max_age > 0) {
    const uint64_t purge_time = static_cast<uint64_t>(NowSeconds() + max_age);
    cache_->Insert(uri, body.data(), static_cast<uint32_t>(body.size()), purge_time);
  }
  if (state_cache_enabled_.load(std::memory_order_acquire)) state_cache_->Delete(uri, id);

  const size_t body_size = body.size();
  const auto outcome =
      bucket.CompleteWithAnswer(&body, result, result.curl_code == 0 || force_success);
  // Whatever the outcome, the caller's buffer comes back empty.
  body.clear();
  switch (outcome) {
    case BUCKET_INFO::AnswerOutcome::kFreed:
      VT_LOG(logger_, VT_DEBUG, "Release Bucket ID: {0} because reference count is 0", id);
      return KRD_OK;
    case BUCKET_INFO::AnswerOutcome::kStored:
      VT_LOG(logger_, VT_DEBUG, "Set Query result to Bucket ID: {0}. result body size: {1}", id,
             body_size);
      return KRD_OK;
    case BUCKET_INFO::AnswerOutcome::kNotBusy:
      break;
  }
  VT_LOG(logger_, VT_ERROR, "Invalid Bucket ID: {0}", id);
  return KRD_FAIL;
}

KRDStatus BucketManager::SetResultToNewBucket(const std::string& uri, std::vector<uint8_t> body,
                                              const BucketResult& result, int64_t max_age,
                                              BucketTicket* ticket) {
  if (ticket == nullptr) return KRD_INVALID_PARAMS;
  ticket->Release();
  bool answered = false;
  const uint64_t new_id = GetOneBucket(nullptr, &answered);
  if (new_id == kNoBucket) return KRD_FULL_ERROR;
  buckets_[new_id].SetUri(uri);
  const KRDStatus rc =
      CheckAndSetResult(new_id, std::move(body), result, max_age, /*force_success=*/true);
  if (rc != KRD_OK) {
    buckets_[new_id].Complete(/*mark_completed=*/true, /*mark_released=*/true);
    return rc;
  }
  Hold(new_id, ticket);
  return KRD_OK;
}

void BucketManager::SetAllBucketsCompleteEvent() {
  std::lock_guard<std::mutex> lock(pool_lock_);
  for (uint64_t id = 1; id < bucket_count_; ++id) {
    if (!buckets_[id].IsBusy()) continue;
    VT_LOG(logger_, VT_DEBUG, "Force to set complete event for Bucket ID: {0}", id);
    buckets_[id].SetEvent();
  }
}

bool BucketManager::AllBucketsAreFreed() {
  std::lock_guard<std::mutex> lock(pool_lock_);
  for (uint64_t id = 1; id < bucket_count_; ++id) {
    if (!buckets_[id].IsBusy()) continue;
    VT_LOG(logger_, VT_DEBUG, "Bucket ID: {0} is still in using {1}", id, buckets_[id].Dump());
    return false;
  }
  return true;
}

std::string BucketManager::DumpBucket(uint64_t id) {
  if (!IsValidId(id)) return {};
  return buckets_[id].Dump();
}

void BucketManager::Hold(uint64_t id, BucketTicket* ticket) {
  // The ticket holds nothing yet: no release on the way.
  if (id == kNoBucket) return;
  ticket->pool_ = this;
  ticket->id_ = id;
}

}  // namespace corvane::vantor
