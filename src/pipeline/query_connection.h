// QueryConnection: one connection to the cloud service. It is an HTTP client
// (kept for the life of the connection, so the service's connection stays
// open between questions) together with the composer of its requests, which
// holds the settings they are made of (server host, origin header, user agent
// parts, compression).
//
// Whoever holds a connection sends one question at a time on it: a caller on
// its own thread, or a worker. A transfer that is not done when its sender's
// deadline passes stays in the connection; Resume, on another thread, drives
// it to its end. StopQuery (any thread) aborts the transfer in progress and
// every later one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/query_types.h"
#include "logging/log.h"
#include "transport/http_response_info.h"
#include "transport/request_composer.h"
#include "transport/transfer_result.h"

namespace corvane::vantor {

class BucketManager;
class CurlHelper;
class DnsResolver;
class HttpQueryStatistic;
class VtConfigure;

class QueryConnection : public CommonLogger {
 public:
  enum class Outcome { kDone, kPending, kAborted };
  using Clock = std::chrono::steady_clock;

  // Makes the HTTP client and reads the settings.
  QueryConnection(std::shared_ptr<CCNamedLog> logger, std::shared_ptr<HttpQueryStatistic> statistic,
                  std::shared_ptr<VtConfigure> configuration,
                  std::shared_ptr<DnsResolver> dns_helper);
  virtual ~QueryConnection();
  QueryConnection(const QueryConnection&) = delete;
  QueryConnection& operator=(const QueryConnection&) = delete;

  // The settings are read again before the next question.
  void RequestRefresh() noexcept { reload_.store(true); }
  void ReadConfigAgain();

  // Sends `query` (which must stay valid until the answer is stored). With a
  // deadline the call returns kPending when it passes first; Resume then
  // finishes the transfer. kDone: the answer waits for StoreAnswer.
  Outcome Send(const QUERY_INFO& query, const Clock::time_point* deadline);
  Outcome Resume();

  // Stores the answer of the transfer that ended with `outcome` into bucket
  // `id` of `pool`: the service's answer, or for an aborted transfer none
  // (its callers find no answer, as when they are woken by a stop).
  void StoreAnswer(BucketManager& pool, uint64_t id, Outcome outcome);

  // Aborts the transfer in progress and every later one. Any thread.
  void StopQuery();
  bool Stopped() const noexcept { return stopped_.load(); }

 private:
  Outcome Finish(TransferResult result);

  std::shared_ptr<VtConfigure> configuration_;
  std::shared_ptr<HttpQueryStatistic> statistic_;
  std::unique_ptr<CurlHelper> client_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> reload_{false};

  bool use_proxy_ = false;
  RequestComposer composer_{RequestKind::kQuestion};
  std::string engine_name_;
  bool headers_ready_ = false;

  // The answer of the last transfer, until StoreAnswer.
  BucketResult result_;
  HttpResponseInfo info_;
  std::vector<uint8_t> body_;
};

}  // namespace corvane::vantor
