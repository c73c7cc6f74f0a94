// BucketService: what a query service and a no-socket service share: the run
// state of a started service and the bucket pool its questions go through.
// Private to the service layer.
//
// The run state: the stop event exists from a start until the full stop;
// questions test `initialised_` (the event exists) and `running_` without a
// lock. The pool is made by each start and kept until the object goes, so a
// result record handed out before a stop still gives its bucket back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/event.h"
#include "vantorlib.h"

namespace corvane::vantor {

class BucketManager;
class ConnectionPool;
class ServiceContext;

class BucketService {
 public:
  // `asks_server`: a question the cache cannot answer goes to the server
  // (when cloud scan is on); otherwise only the cache is asked (no-socket).
  BucketService(ServiceContext& context, bool asks_server);
  ~BucketService();
  BucketService(const BucketService&) = delete;
  BucketService& operator=(const BucketService&) = delete;

  // The first part of a start: VTDL_ALREADY_INIT when started already,
  // VTDL_INVALID_USER_AGENT when the product user agent fails verification;
  // else VTDL_OK with the stop event made, the settings fixed and logged, and
  // a new pool (with its result cache when the settings ask for one).
  int32_t Start();
  // The end of a start: questions are served from now on.
  void MarkRunning() noexcept;
  // The first part of a stop: VTDL_NOT_INIT unless started; else VTDL_OK with
  // the stop event set.
  int32_t SignalStop();
  // The end of a stop: questions are refused from now on.
  void MarkStopped() noexcept;
  // A reload's checks: VTDL_SERVICE_STOPPED unless running,
  // VTDL_INVALID_USER_AGENT as for a start; else VTDL_OK.
  int32_t CheckReload();
  // From a start until the full stop.
  bool Started() const noexcept { return stop_event_ != nullptr; }
  // The end of a full stop: the stop event and the counters released, the
  // log written out. The pool stays.
  void Finish();

  // VTDL_NOT_INIT or VTDL_SERVICE_STOPPED (with the given ERROR line, logged
  // as `function`) unless the service runs; else VTDL_OK.
  int32_t CheckRunning(const char* function, int line, const char* not_init_message,
                       const char* stopped_message) const {
    if (initialised_.load() && running_.load()) return VTDL_OK;
    return ReportNotRunning(function, line, not_init_message, stopped_message);
  }

  // The pool of the last start; null before the first.
  const std::shared_ptr<BucketManager>& Pool() const noexcept { return pool_; }

  // One question (vtQuery). `connections`, when not null, are those a new
  // question may be sent on from the calling thread (the query service's).
  int32_t Query(const void* keys, const uint8_t* input, uint32_t input_size, vtResultStruct* result,
                ConnectionPool* connections);
  // Gives back the bucket a result record held (vtDeleteResult).
  int32_t FreeBucket(uint64_t bucket_id);

 private:
  // CheckRunning's answer and ERROR line once the service was found not running.
  int32_t ReportNotRunning(const char* function, int line, const char* not_init_message,
                           const char* stopped_message) const;

  ServiceContext& context_;
  const bool asks_server_;
  std::shared_ptr<BucketManager> pool_;
  std::unique_ptr<Event> stop_event_;
  std::atomic<bool> initialised_{false};
  std::atomic<bool> running_{false};
};

}  // namespace corvane::vantor
