// CloudQueryThread: one worker of a query handle. It waits for its stop event
// or the pool's queue event, takes queued bucket IDs until the queue is empty,
// sends each bucket's question with its own HTTP client (so the connection to
// the service stays open between questions) and stores the answer back into
// the bucket.
//
// The thread is never killed: ForceTerminate aborts a transfer in progress
// (the client's terminate flag) and joins the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/query_types.h"
#include "logging/log.h"
#include "platform/event.h"

namespace corvane::vantor {

class BucketManager;
class CurlHelper;
class DnsResolver;
class HttpQueryStatistic;
class VtConfigure;
struct HttpResponseInfo;

class CloudQueryThread : public CommonLogger {
 public:
  CloudQueryThread(std::shared_ptr<CCNamedLog> logger, std::shared_ptr<HttpQueryStatistic> statistic,
                   std::shared_ptr<VtConfigure> configuration, std::shared_ptr<BucketManager> pool);
  virtual ~CloudQueryThread();
  CloudQueryThread(const CloudQueryThread&) = delete;
  CloudQueryThread& operator=(const CloudQueryThread&) = delete;

  // Creates the stop event and a new HTTP client, reads the settings. 0, or 1
  // when the worker must not be started.
  int Initialize(std::shared_ptr<DnsResolver> dns_helper);
  void Start();
  // Signals the stop event; does not wait. 0 on success.
  int Stop();
  // The worker re-reads its settings before its next question.
  void RequestRefresh() noexcept { reload_.store(true); }
  // Waits at most `timeout` for the thread to end; true when it has ended.
  bool TimedJoin(std::chrono::milliseconds timeout);
  // Kept for the stop sequence's order of calls; a waiting worker is woken by
  // its stop event, never interrupted.
  void Interrupt() noexcept {}
  // Ends an unfinished transfer (not stored) and the thread; joins it. 0.
  int ForceTerminate();
  int ReadConfigAgain();

 private:
  void Run();
  void ServeQueue();
  void WatchForWork();
  static constexpr int kWatchMicroseconds = 200;
  void QueryServer(const QUERY_INFO& query, std::vector<uint8_t>* body, HttpResponseInfo* info,
                   int32_t* result_code, std::string* error_text);

  std::shared_ptr<BucketManager> pool_;
  std::shared_ptr<VtConfigure> configuration_;
  std::shared_ptr<HttpQueryStatistic> statistic_;

  std::atomic<bool> terminating_{false};
  bool use_https_ = true;
  bool use_proxy_ = false;

  std::string server_host_;
  std::string origin_header_;
  std::string product_user_agent_;
  std::string engine_name_;
  std::string language_;
  std::string tenant_;
  std::string clp_;

  std::atomic<bool> reload_{false};
  std::unique_ptr<CurlHelper> client_;
  std::unique_ptr<Event> stop_event_;      // auto-reset
  Event finished_{true, false};            // set when Run returns
  std::thread thread_;
  std::atomic<uint64_t> system_id_{0};
};

}  // namespace corvane::vantor
