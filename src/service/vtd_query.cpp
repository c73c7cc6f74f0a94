// VTD::Query and VTD::FreeBucket: one question through the bucket pool.
#include <chrono>
#include <cstring>

#include "config/vt_configure.h"
#include "logging/log.h"
#include "perf/shm_perf_object.h"
#include "pipeline/bucket_manager.h"
#include "service/result_record.h"
#include "service/vtd.h"
#include "service/vtd_impl.h"

namespace corvane::vantor {
namespace {

constexpr uint64_t kNoBucket = BucketManager::kInvalidBucketId;
constexpr uint32_t kWaitCompleted = BucketManager::kWaitSignaled;
constexpr uint32_t kWaitTimedOut = BucketManager::kWaitTimeout;

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

int32_t VTD::Query(const vtQueryStruct* para, const void* keys, const uint8_t* input,
                   uint32_t input_size, vtResultStruct* result) {
  (void)para;
  Impl& d = *impl_;
  const auto& log = d.logger;
  if (operation_type_ != VTDL_QUERY && operation_type_ != VTDL_NO_SOCKET) {
    VT_LOG(log, VT_ERROR, "Operation type != VTDL_QUERY or VTDL_NO_SOCKET");
    return VTDL_INVALID_PARAM;
  }
  if (const int32_t rc = d.CheckRunning("VTD::Query", __LINE__, "Not init before query.",
                                        "Cannot query because service is stopped");
      rc != VTDL_OK) {
    return rc;
  }
  // Held for the whole call: the counters may be released by a stop meanwhile.
  // They exist only when the INI switched them on (a value set calls cannot
  // change), so without that no lock is taken for them.
  const std::shared_ptr<CShmPerfObjectEx> counters =
      d.ReadInteger(VTDL_CONFIG_KEY_ENABLE_PERF_COUNTER, 0) == 1 ? d.SharedCounters() : nullptr;
  // The pool lives as long as the service object, which the caller keeps.
  const std::shared_ptr<BucketManager>& pool = d.pool;
  const uint64_t start_ms = counters ? NowMs() : 0;
  if (counters) counters->CountQuery();

  const int32_t cloud_scan = d.ReadInteger(VTDL_CONFIG_KEY_ENABLE_CLOUD_SCAN, 1);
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
  int32_t engine_name_status = VTDL_OK;
  int32_t rc = BuildQueryInfo(engine_type_, log, keys, input, input_size, &query, &engine_name_status);
  if (rc != VTDL_OK) return rc;

  uint64_t bucket_id = kNoBucket;
  const int32_t bm_rc = (cloud_scan == 1 && operation_type_ == VTDL_QUERY)
                            ? pool->Query(query, &bucket_id)
                            : pool->QueryCacheOnly(query, &bucket_id);

  // A full stop that began meanwhile may have found every bucket free already
  // and will not wait for this one: give it back rather than hand out a body
  // that may go with the service object before the result is deleted.
  if (bm_rc == KRD_BM_CACHED && !d.running.load()) {
    pool->ReleaseBucket(bucket_id);
    const int32_t stopped = d.CheckRunning("VTD::Query", __LINE__, "Not init before query.",
                                           "Cannot query because service is stopped");
    return stopped != VTDL_OK ? stopped : VTDL_SERVICE_STOPPED;
  }

  int32_t status = VTDL_FAIL;
  uint32_t wait = kWaitCompleted;
  const bool waited = bm_rc == KRD_OK || bm_rc == KRD_BM_DUPLICATE || bm_rc == KRD_BM_CACHED;
  if (waited) {
    // An answer from the cache is in the bucket already: nothing to wait for.
    if (bm_rc != KRD_BM_CACHED) {
      const uint32_t timeout =
          static_cast<uint32_t>(d.ReadInteger(VTDL_CONFIG_KEY_TASK_TIMEOUT, 0));
      pool->WaitBucket(bucket_id, timeout, &wait);
    }
    VT_LOG(log, VT_DEBUG, "Waiting Finished:{0}, dwRet={1}", bucket_id, wait);
  } else if (bm_rc == KRD_FULL_ERROR) {
    wait = kWaitTimedOut;
    VT_LOG(log, VT_ERROR, "Cannot get one free bucket in 200ms");
    status = VTDL_NO_AVAILABLE_RESOURCE;
  } else if (bm_rc == KRD_NO_CACHE_ITEM) {
    wait = kWaitTimedOut;
    status = operation_type_ == VTDL_NO_SOCKET ? VTDL_NO_RESULT_IN_CACHE : VTDL_CLOUD_SCAN_DISABLED;
    VT_LOG(log, VT_DEBUG, "Local Scan mode: No cached item");
  } else {
    VT_LOG(log, VT_DEBUG, "Request a new query failed!");
  }

  if (wait != kWaitCompleted && wait != kWaitTimedOut) {
    VT_LOG(log, VT_ERROR, "Unknown dwRet={0}", wait);
    return VTDL_FAIL;
  }
  if (wait == kWaitTimedOut) {
    if (waited) {
      VT_LOG(log, VT_ERROR, "WAIT_TIMEOUT");
      VT_LOG(log, VT_DEBUG, "To release bucket {0} because WAIT_TIMEOUT", bucket_id);
      pool->ReleaseBucket(bucket_id);
      if (counters) counters->CountTimeout();
      status = VTDL_TIMEOUT;
    }
  } else {
    VT_LOG(log, VT_DEBUG, "Dump Bucket {0}: {1}", bucket_id, pool->DumpBucket(bucket_id));
    bool has_result = false;
    const uint8_t* body = nullptr;
    int32_t body_size = 0;
    const BucketResult* answer = nullptr;
    if (pool->HasResult(bucket_id, &has_result) != KRD_OK ||
        pool->GetResult(bucket_id, &body, &body_size, &answer) != KRD_OK || !answer) {
      VT_LOG(log, VT_ERROR, "GetResultSize/GetResult failed due to invalid bucket ID {0}", bucket_id);
      status = VTDL_FAIL;
    } else {
      SetTransportFields(result, *answer);
      if (has_result) {
        result->body = body;
        result->body_size = body_size;
        result->bucket_id = bucket_id;
        if (answer->status_code == 200) {
          result->detail_code = 0;
          status = engine_name_status;
        } else {
          result->detail_code = answer->status_code;
          status = VTDL_SERVER_ERROR;
        }
      } else {
        result->detail_code = answer->curl_code + 10000;
        // The answer belongs to the bucket: read it before the bucket is given back.
        status = answer->curl_code == 28 ? VTDL_TIMEOUT : VTDL_NETWORK_ERROR;
        VT_LOG(log, VT_DEBUG, "To release bucket {0} because result size is zero", bucket_id);
        pool->ReleaseBucket(bucket_id);
      }
    }
  }
  if (counters) counters->AddQueryTime(static_cast<uint32_t>(NowMs() - start_ms));
  return status;
}

int32_t VTD::FreeBucket(uint64_t bucket_id) {
  if (operation_type_ != VTDL_QUERY && operation_type_ != VTDL_NO_SOCKET) {
    VT_LOG(impl_->logger, VT_ERROR, "Operation type != VTDL_QUERY or VTDL_NO_SOCKET");
    return VTDL_INVALID_PARAM;
  }
  VT_LOG(impl_->logger, VT_DEBUG, "bucket_id = {0}", bucket_id);
  if (bucket_id != kNoBucket && impl_->pool) impl_->pool->ReleaseBucket(bucket_id);
  return VTDL_OK;
}

}  // namespace corvane::vantor
