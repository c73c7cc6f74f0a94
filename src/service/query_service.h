// QueryService: a query handle (VTDL_QUERY). Questions the cache cannot
// answer go to the server: on the caller's thread when one of the handle's
// connections is idle, otherwise through the workers. Private to the service
// layer.
//
// The connections and workers exist from a start on; a full stop ends the
// workers within the stop budget (DeleteHandleDelayTime, counted from the
// first stop request) and ends what is left of the transfers after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "service/bucket_service.h"
#include "service/vtd_operation.h"

namespace corvane::vantor {

class CloudQueryThread;
class ConnectionPool;
class ServiceContext;
class TrueDnsHelper;

class QueryService final : public VtdOperation {
 public:
  explicit QueryService(ServiceContext& context);
  ~QueryService() override;

  int32_t Initialize() override;
  int32_t SetStopEvent() override;
  int32_t RefreshConfig() override;
  int32_t Deinitialize() override;

  int32_t Query(const void* keys, const uint8_t* input, uint32_t input_size,
                vtResultStruct* result) override;
  int32_t FreeBucket(uint64_t bucket_id) override;

 private:
  int32_t StartCloudQueryThreads();
  // SetStopEvent's work; `abort_transfers` also ends the transfers under way.
  int32_t RequestStop(bool abort_transfers);
  void ForceTerminateThreads();

  ServiceContext& context_;
  // Declared so that they go in this order: the workers, the connections,
  // the pool (and with it the cache, which writes its file), the DNS helper.
  std::shared_ptr<TrueDnsHelper> dns_;
  BucketService buckets_;
  // The connections callers send their questions on (ThreadCount of them);
  // the workers take the overflow and the hand-overs.
  std::shared_ptr<ConnectionPool> connections_;
  std::vector<std::shared_ptr<CloudQueryThread>> workers_;

  // Measures the time since the first stop request (the stop budget). Stop
  // requests may come on several threads at once: the first one sets the
  // time, and every later reader sees it through the flag.
  std::once_flag shutdown_clock_started_;
  std::chrono::steady_clock::time_point shutdown_start_;
};

}  // namespace corvane::vantor
