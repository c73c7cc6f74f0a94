// QueryService: start, asynchronous stop, reload and full stop of a query
// handle, with its connections and workers.
#include "service/query_service.h"

#include <cmath>
#include <string>
#include <thread>

#include "config/vt_configure.h"
#include "dns/true_dns_helper.h"
#include "logging/cc_log.h"
#include "logging/log.h"
#include "pipeline/bucket_manager.h"
#include "pipeline/cloud_query_thread.h"
#include "pipeline/connection_pool.h"
#include "pipeline/query_connection.h"
#include "service/service_context.h"
#include "transport/dns_resolver.h"

namespace corvane::vantor {

QueryService::QueryService(ServiceContext& context)
    : VtdOperation(*context.Logger()), context_(context), buckets_(context, /*asks_server=*/true) {}

QueryService::~QueryService() = default;

int32_t QueryService::Initialize() {
  ServiceContext& d = context_;
  const auto& log = d.Logger();
  if (const int32_t rc = buckets_.Start(); rc != VTDL_OK) return rc;

  // Accepted (it may be set while the service runs), but nothing can be
  // asked meanwhile: a host would otherwise see only failed questions.
  if (d.ReadString(VTDL_CONFIG_KEY_SERVER_HOST).empty()) {
    VT_LOG(log, VT_WARN,
           "ServerHost is empty: the service starts, but every question fails with detail "
           "code 10006 until ServerHost is set");
  }
  if (d.ReadInteger(VTDL_CONFIG_KEY_ENABLE_TRUE_DNS) == 1) {
    VT_LOG(log, VT_DEBUG, "Enable TrueDns, purge interval = {0} seconds",
           d.ReadInteger(VTDL_CONFIG_KEY_TRUE_DNS_CACHE_PURGE_INTERVAL));
    if (!dns_) dns_ = d.MakeDnsHelper();
  }
  if (StartCloudQueryThreads() != VTDL_OK) {
    Deinitialize();
    return VTDL_INIT_FAIL;
  }
  buckets_.MarkRunning();
  return VTDL_OK;
}

int32_t QueryService::StartCloudQueryThreads() {
  ServiceContext& d = context_;
  try {
    const int32_t count = d.ReadInteger(VTDL_CONFIG_KEY_THREAD_COUNT);
    std::vector<std::unique_ptr<QueryConnection>> connections;
    for (int32_t i = 0; i < count; ++i) {
      connections.push_back(std::make_unique<QueryConnection>(d.Logger(), d.SharedStats(),
                                                              d.Config(), MakeDnsResolver(dns_)));
    }
    connections_ = std::make_shared<ConnectionPool>(buckets_.Pool(), std::move(connections));
    for (int32_t i = 0; i < count; ++i) {
      auto worker = std::make_shared<CloudQueryThread>(d.Logger(), buckets_.Pool(), connections_);
      worker->Initialize();
      worker->Start();
      workers_.push_back(std::move(worker));
    }
  } catch (...) {
    return VTDL_INIT_FAIL;
  }
  return VTDL_OK;
}

int32_t QueryService::SetStopEvent() { return RequestStop(/*abort_transfers=*/true); }

int32_t QueryService::RequestStop(bool abort_transfers) {
  if (const int32_t rc = buckets_.SignalStop(); rc != VTDL_OK) return rc;
  std::call_once(shutdown_clock_started_,
                 [this] { shutdown_start_ = std::chrono::steady_clock::now(); });
  for (auto& worker : workers_) worker->Stop();
  // A host's stop ends the transfers in progress now, on callers' threads
  // and workers', as a full stop does once its budget is spent: their
  // questions find no answer, and a later delete does not wait for a slow
  // server. A full stop without an earlier one gives them its budget first.
  if (abort_transfers && connections_) connections_->StopAll();
  // Questions waiting for a connection are not sent after a stop.
  if (connections_) connections_->EndWaits();
  buckets_.MarkStopped();
  return VTDL_OK;
}

int32_t QueryService::RefreshConfig() {
  if (const int32_t rc = buckets_.CheckReload(); rc != VTDL_OK) return rc;
  if (connections_) connections_->RequestRefresh();
  return VTDL_OK;
}

int32_t QueryService::Deinitialize() {
  ServiceContext& d = context_;
  const auto& log = d.Logger();
  if (!buckets_.Started()) return VTDL_OK;

  using Ms = std::chrono::duration<double, std::milli>;
  const Ms budget = std::chrono::seconds(d.ReadInteger(VTDL_CONFIG_KEY_DELETE_HANDLE_DELAY_TIME));
  RequestStop(/*abort_transfers=*/false);
  auto remaining = [&] { return budget - Ms(std::chrono::steady_clock::now() - shutdown_start_); };

  const std::shared_ptr<BucketManager>& pool = buckets_.Pool();
  bool out_of_budget = false;
  for (auto& worker : workers_) {
    const Ms left = remaining();
    if (left.count() < 0) {
      VT_LOG(log, VT_WARN, "Timeout while joining thread");
      out_of_budget = true;
      break;
    }
    VT_LOG(log, VT_DEBUG, "Try join cloud query thread for at most {0} milliseconds",
           static_cast<int64_t>(left.count()));
    worker->TimedJoin(std::chrono::milliseconds(static_cast<int64_t>(std::ceil(left.count()))));
  }
  if (pool) pool->SetAllBucketsCompleteEvent();
  if (!out_of_budget && pool) {
    for (;;) {
      if (pool->AllBucketsAreFreed()) {
        VT_LOG(log, VT_DEBUG, "All buckets are freed");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (remaining().count() <= 0) {
        VT_LOG(log, VT_WARN, "Timeout while waiting all buckets be freed");
        break;
      }
    }
  }
  VT_LOG(log, VT_INFO, "Elapsed time after SetStopEvent() : {0} milliseconds.",
         static_cast<int64_t>(Ms(std::chrono::steady_clock::now() - shutdown_start_).count()));
  ForceTerminateThreads();

  buckets_.Finish();
  return VTDL_OK;
}

void QueryService::ForceTerminateThreads() {
  // Transfers on callers' threads end like the workers' ones.
  if (connections_) connections_->StopAll();
  for (auto& worker : workers_) worker->ForceTerminate();
  workers_.clear();
}

int32_t QueryService::Query(const void* keys, const uint8_t* input, uint32_t input_size,
                            vtResultStruct* result) {
  return buckets_.Query(keys, input, input_size, result, connections_.get());
}

int32_t QueryService::FreeBucket(uint64_t bucket_id) { return buckets_.FreeBucket(bucket_id); }

}  // namespace corvane::vantor
