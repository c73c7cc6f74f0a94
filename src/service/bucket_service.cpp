// BucketService: one question through the bucket pool, and the run state.
#include "service/bucket_service.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "config/vt_configure.h"
#include "logging/cc_log.h"
#include "logging/log.h"
#include "perf/shm_perf_object.h"
#include "pipeline/bucket_manager.h"
#include "pipeline/connection_pool.h"
#include "pipeline/result_cache.h"
#include "platform/thread_kept.h"
#include "service/product_user_agent.h"
#include "service/query_outcome.h"
#include "service/result_record.h"
#include "service/service_context.h"

namespace corvane::vantor {
namespace {

const wchar_t* CacheFileName(int32_t engine_type) {
  return engine_type == VTDL_FILE ? L"vnr_file_cache.dat" : L"vnr_behavior_cache.dat";
}

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Lends the calling thread's uri buffer to a question for the length of a
// call. A question that gets no new bucket of its own (a cache hit, a joined
// duplicate, a refusal) leaves its uri in place and the buffer comes back,
// so the next question is composed without allocating. After the buffer was
// destroyed at the thread's end, a question composes in a string of its own.
class LentUri {
 public:
  explicit LentUri(QUERY_INFO* query) : query_(query), spare_(ThreadKept<std::string>::Get()) {
    if (spare_) query_->uri = std::move(*spare_);
  }
  ~LentUri() {
    if (spare_ && spare_->capacity() < query_->uri.capacity()) *spare_ = std::move(query_->uri);
  }
  LentUri(const LentUri&) = delete;
  LentUri& operator=(const LentUri&) = delete;

 private:
  QUERY_INFO* query_;
  std::string* spare_;
};

}  // namespace

int32_t BucketService::Query(const void* keys, const uint8_t* input, uint32_t input_size,
                             vtResultStruct* result, ConnectionPool* connections) {
  ServiceContext& d = context_;
  const auto& log = d.Logger();
  if (const int32_t rc = CheckRunning("VTD::Query", __LINE__, "Not init before query.",
                                      "Cannot query because service is stopped");
      rc != VTDL_OK) {
    return rc;
  }
  // Held for the whole call: the counters may be released by a stop meanwhile.
  // They exist only when the INI switched them on (a value set calls cannot
  // change), so without that no lock is taken for them.
  const std::shared_ptr<CShmPerfObjectEx> counters =
      d.ReadInteger(VTDL_CONFIG_KEY_ENABLE_PERF_COUNTER) == 1 ? d.SharedCounters() : nullptr;
  // The pool lives as long as the service object, which the caller keeps.
  const std::shared_ptr<BucketManager>& pool = pool_;
  const uint64_t start_ms = counters ? NowMs() : 0;
  if (counters) counters->CountQuery();
  const auto count_time = [&] {
    if (counters) counters->AddQueryTime(static_cast<uint32_t>(NowMs() - start_ms));
  };

  const int32_t cloud_scan = d.ReadInteger(VTDL_CONFIG_KEY_ENABLE_CLOUD_SCAN);
  VT_LOG(log, VT_DEBUG,
         "keys_addr = 0x{0:x}, input_addr = 0x{1:x}, input_size = {2}, result_addr = 0x{3:x}, "
         "cloud_scan = {4}",
         reinterpret_cast<uintptr_t>(keys), reinterpret_cast<uintptr_t>(input), input_size,
         reinterpret_cast<uintptr_t>(result), cloud_scan);
  if (!keys || !input || !result || input_size == 0) {
    VT_LOG(log, VT_ERROR, "Invalid parameter");
    return VTDL_INVALID_PARAM;
  }

  QUERY_INFO query;
  const LentUri lent_uri(&query);
  int32_t rc = BuildQueryInfo(d.EngineType(), *log, keys, input, input_size, &query);
  if (rc != VTDL_OK) return rc;

  // A new question is sent on this thread (and the caller waits at all), on a
  // connection it may wait for; past the wait the workers take it.
  const uint32_t timeout = static_cast<uint32_t>(d.ReadInteger(VTDL_CONFIG_KEY_TASK_TIMEOUT));
  // Every way out below gives the bucket back, unless the result record takes it.
  BucketTicket ticket;
  const bool send_here = timeout != 0 && connections;
  const KRDStatus bm_rc = (cloud_scan == 1 && asks_server_)
                              ? pool->Query(std::move(query), &ticket, /*queue=*/!send_here)
                              : pool->QueryCacheOnly(query, &ticket);
  const uint64_t bucket_id = ticket.Id();

  // A full stop that began meanwhile may have found every bucket free already
  // and will not wait for this one: give it back rather than hand out a body
  // that may go with the service object before the result is deleted.
  if (bm_rc == KRD_BM_CACHED && !running_.load()) {
    ticket.Release();
    const int32_t stopped = CheckRunning("VTD::Query", __LINE__, "Not init before query.",
                                         "Cannot query because service is stopped");
    return stopped != VTDL_OK ? stopped : VTDL_SERVICE_STOPPED;
  }
  const bool waited = bm_rc == KRD_OK || bm_rc == KRD_BM_DUPLICATE || bm_rc == KRD_BM_CACHED;
  if (!waited) {
    if (bm_rc == KRD_FULL_ERROR) {
      VT_LOG(log, VT_ERROR, "Cannot get one free bucket in 200ms");
    } else if (bm_rc == KRD_NO_CACHE_ITEM) {
      VT_LOG(log, VT_DEBUG, "Local Scan mode: No cached item");
    } else {
      VT_LOG(log, VT_DEBUG, "Request a new query failed!");
    }
    count_time();
    return MapPoolRefusal(bm_rc, !asks_server_);
  }

  bool answered = bm_rc == KRD_BM_CACHED;
  // The wait is counted from here, as a waiting caller's always was.
  const auto ask_start =
      answered ? std::chrono::steady_clock::time_point{} : std::chrono::steady_clock::now();
  if (bm_rc == KRD_OK && send_here) {
    const auto deadline = ask_start + std::chrono::milliseconds(timeout);
    const ConnectionPool::AskResult asked = connections->Ask(bucket_id, deadline);
    if (asked == ConnectionPool::AskResult::kNoConnection) pool->Enqueue(bucket_id);
    answered = asked == ConnectionPool::AskResult::kAnswered;
  }
  // An answer from the cache or from this thread's own transfer is in the
  // bucket already: nothing to wait for.
  WaitOutcome wait = WaitOutcome::kSignaled;
  if (!answered) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - ask_start);
    const uint32_t left =
        static_cast<uint32_t>(std::max<int64_t>(0, int64_t{timeout} - spent.count()));
    ticket.Wait(left, &wait);
  }
  VT_LOG(log, VT_DEBUG, "Waiting Finished:{0}, dwRet={1}", bucket_id, wait);
  if (wait == WaitOutcome::kTimeout) {
    VT_LOG(log, VT_ERROR, "WAIT_TIMEOUT");
    VT_LOG(log, VT_DEBUG, "To release bucket {0} because WAIT_TIMEOUT", bucket_id);
    ticket.Release();
    if (counters) counters->CountTimeout();
    count_time();
    return VTDL_TIMEOUT;
  }
  if (wait != WaitOutcome::kSignaled) {
    VT_LOG(log, VT_ERROR, "Unknown dwRet={0}", wait);
    return VTDL_FAIL;
  }

  int32_t status = VTDL_FAIL;
  VT_LOG(log, VT_DEBUG, "Dump Bucket {0}: {1}", bucket_id, ticket.Dump());
  BucketAnswer answer;
  if (ticket.ReadAnswer(&answer) != KRD_OK || !answer.result) {
    VT_LOG(log, VT_ERROR, "GetResultSize/GetResult failed due to invalid bucket ID {0}", bucket_id);
  } else {
    SetTransportFields(result, *answer.result);
    // The answer belongs to the bucket: it is read before the bucket is given back.
    const QueryOutcome outcome = MapQueryOutcome(*answer.result, answer.usable);
    result->detail_code = outcome.detail_code;
    status = outcome.status;
    if (outcome.keeps_bucket) {
      result->body = answer.body;
      result->body_size = answer.body_size;
      result->bucket_id = ticket.HandOver();  // given back by vtDeleteResult
    } else {
      VT_LOG(log, VT_DEBUG, "To release bucket {0} because result size is zero", bucket_id);
      ticket.Release();
    }
  }
  count_time();
  return status;
}

int32_t BucketService::FreeBucket(uint64_t bucket_id) {
  VT_LOG(context_.Logger(), VT_DEBUG, "bucket_id = {0}", bucket_id);
  if (bucket_id != kNoBucket && pool_) pool_->ReleaseBucket(bucket_id);
  return VTDL_OK;
}

BucketService::BucketService(ServiceContext& context, bool asks_server)
    : context_(context), asks_server_(asks_server) {}

BucketService::~BucketService() = default;

int32_t BucketService::Start() {
  ServiceContext& d = context_;
  const auto& log = d.Logger();
  if (stop_event_) return VTDL_ALREADY_INIT;
  if (VerifyProductUserAgent(*d.Config(), *log) != VTDL_OK) return VTDL_INVALID_USER_AGENT;

  stop_event_ = std::make_unique<Event>(true, false);
  d.Config()->SetLimitedEdit(true);
  std::wstring listing;
  VT_LOG(log, VT_INFO, "{0}", d.Config()->ListProperties(listing));

  pool_ = std::make_shared<BucketManager>(
      log, static_cast<uint64_t>(d.ReadInteger(VTDL_CONFIG_KEY_BUCKET_SIZE)),
      VtResultCacheFactory(d.FreeingProbe()));
  const int32_t engine_type = d.EngineType();
  if (d.ReadInteger(VTDL_CONFIG_KEY_ENABLE_CACHE) == 1 &&
      (engine_type == VTDL_FILE || engine_type == VTDL_BEHAVIOR)) {
    const int32_t capacity = d.ReadInteger(VTDL_CONFIG_KEY_CACHE_SIZE);
    if (d.ReadInteger(VTDL_CONFIG_KEY_ENABLE_MULTI_PROCESS) == 1) {
      pool_->InitCache(capacity, d.SharedCounters(), L"", L"");
    } else {
      pool_->InitCache(capacity, d.SharedCounters(), CacheFileName(engine_type),
                       d.ReadString(VTDL_CONFIG_KEY_DATA_PATH));
    }
  }
  return VTDL_OK;
}

void BucketService::MarkRunning() noexcept {
  initialised_ = true;
  running_ = true;
}

int32_t BucketService::SignalStop() {
  if (!stop_event_) return VTDL_NOT_INIT;
  VT_LOG(context_.Logger(), VT_DEBUG, "Set stop event");
  stop_event_->Set();
  return VTDL_OK;
}

void BucketService::MarkStopped() noexcept { running_ = false; }

int32_t BucketService::CheckReload() {
  ServiceContext& d = context_;
  if (!running_) {
    VT_LOG(d.Logger(), VT_ERROR, "Cannot refresh config because service is stopped");
    return VTDL_SERVICE_STOPPED;
  }
  if (VerifyProductUserAgent(*d.Config(), *d.Logger()) != VTDL_OK) return VTDL_INVALID_USER_AGENT;
  VT_LOG(d.Logger(), VT_DEBUG, "Reload service");
  return VTDL_OK;
}

void BucketService::Finish() {
  const auto& log = context_.Logger();
  VT_LOG(log, VT_DEBUG, "Release StopEvent");
  initialised_ = false;
  stop_event_.reset();
  context_.ReleaseCounters();
  if (log && log->log()) log->log()->Flush(0);
  running_ = false;
}

int32_t BucketService::ReportNotRunning(const char* function, int line,
                                        const char* not_init_message,
                                        const char* stopped_message) const {
  const auto& logger = context_.Logger();
  const char* message = nullptr;
  int32_t status = VTDL_OK;
  if (!initialised_) {
    message = not_init_message;
    status = VTDL_NOT_INIT;
  } else if (!running_) {
    message = stopped_message;
    status = VTDL_SERVICE_STOPPED;
  }
  if (message && logger && logger->IsLevelEnabled(VT_ERROR)) {
    logger->WriteAs(VT_ERROR, __FILE__, function, line, message);
  }
  return status;
}

}  // namespace corvane::vantor
