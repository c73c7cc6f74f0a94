#include "pipeline/query_connection.h"

#include "common/url_text.h"
#include "config/vt_configure.h"
#include "perf/shm_perf_object.h"
#include "pipeline/bucket_manager.h"
#include "platform/process_info.h"
#include "transport/curl_helper.h"
#include "transport/http_query_statistic.h"
#include "vantorlib.h"

namespace corvane::vantor {

// Its lines are the query thread's lines, whichever thread sends.
QueryConnection::QueryConnection(std::shared_ptr<CCNamedLog> logger,
                                 std::shared_ptr<HttpQueryStatistic> statistic,
                                 std::shared_ptr<VtConfigure> configuration,
                                 std::shared_ptr<DnsResolver> dns_helper)
    : CommonLogger(std::move(logger)),
      configuration_(std::move(configuration)),
      statistic_(std::move(statistic)) {
  // The parameters have been moved from by now, so the members are passed.
  client_ = std::make_unique<CurlHelper>(logger_, configuration_, std::move(dns_helper));
  ReadConfigAgain();
}

QueryConnection::~QueryConnection() = default;

void QueryConnection::ReadConfigAgain() {
  auto read_int = [this](int32_t key, int32_t fallback) {
    int32_t value = fallback;
    return configuration_->GetInteger(key, &value) == VTDL_OK ? value : fallback;
  };
  const RequestSettings settings = RequestSettings::Read(*configuration_);
  composer_.Apply(settings);
  const std::wstring& host = settings.server_host;
  const std::wstring& origin = settings.origin_host;
  if (settings.HasOrigin()) {
    VT_LOG(logger_, VT_INFO, "server host = \"{0}\". Set origin server host = \"{1}\"",
           MaskUserInfo(host), MaskUserInfo(origin));
  } else {
    VT_LOG(logger_, VT_INFO, "server host = \"{0}\". Skip of setting origin server host = \"{1}\"",
           MaskUserInfo(host), MaskUserInfo(origin));
  }
  VT_LOG(logger_, VT_DEBUG, "use https = {0}", settings.https);
  const int32_t use_proxy = read_int(VTDL_CONFIG_KEY_USE_PROXY, 0);
  use_proxy_ = use_proxy == 1;
  VT_LOG(logger_, VT_INFO, "use proxy = {0}", use_proxy);
  VT_LOG(logger_, VT_INFO, "verify peer = {0}", read_int(VTDL_CONFIG_KEY_VERIFY_PEER, 1));
  headers_ready_ = false;
  reload_ = false;
}

QueryConnection::Outcome QueryConnection::Send(const QUERY_INFO& query,
                                               const Clock::time_point* deadline) {
  result_.Reset();
  info_.Reset();
  body_.clear();
  const bool reconnected = client_->CheckForceReconnect(configuration_);
  // A new handle starts afresh, as the client's own buffers do.
  if (reconnected) composer_.ReleaseBody();
  if (reload_) {
    VT_LOG(logger_, VT_DEBUG, "Refresh config for thread {0}", CurrentThreadId());
    ReadConfigAgain();
    if (!reconnected) {
      client_->SetProxyOpt(configuration_);
      client_->SetSSLOpt(configuration_);
    }
  }
  const std::string& url = composer_.Url(query.uri);
  VT_LOG(logger_, VT_DEBUG, "QUERY_INFO url = {0} input_size = {1}", MaskUserInfo(url),
         query.body_size);
  if (query.engine_name != engine_name_) {
    VT_LOG(logger_, VT_DEBUG, "New engine name is used. \"{0}\" -> \"{1}\"", engine_name_,
           query.engine_name);
    engine_name_ = query.engine_name;
    client_->SetUserAgent(composer_.UserAgent(engine_name_));
  }
  // The header list stays as it is between questions (the client unlinks the
  // body's line after each request); it is built again after new settings or
  // a new handle.
  if (!headers_ready_ || reconnected) {
    client_->SetHeaders(composer_.HeaderLines());
    headers_ready_ = true;
  }

  const RequestComposer::WireBody body =
      composer_.Body(query.body.data(), query.body_size, logger_.get());
  const TransferResult code =
      deadline ? client_->SendQueryUntil(url, body.data, body.size, CurlHelper::kMethodPost,
                                         configuration_, *deadline, body.header)
               : client_->SendQuery(url, body.data, body.size, CurlHelper::kMethodPost,
                                    configuration_, body.header);
  return Finish(code);
}

// Reads no settings: the transfer goes on with the URL and headers Send gave it, even if a refresh
// was requested meanwhile.
QueryConnection::Outcome QueryConnection::Resume() {
  return Finish(client_->ResumeQuery(configuration_));
}

QueryConnection::Outcome QueryConnection::Finish(TransferResult result) {
  if (result.pending() && !stopped_) return Outcome::kPending;
  if (stopped_) return Outcome::kAborted;
  CShmPerfObjectEx* counters = statistic_ ? statistic_->Counters().get() : nullptr;
  result_.curl_code = static_cast<int32_t>(result.code());
  if (result.failed()) {
    if (use_proxy_) client_->GetConnectCode(info_.http_code);
    result_.error_text = client_->GetErrorMessage();
    if (counters) counters->CountFailure();
    return Outcome::kDone;
  }
  client_->GetResponseInfo(info_, body_);
  VT_LOG(logger_, VT_DEBUG, "Query connect time : {0}s", info_.connect_time);
  VT_LOG(logger_, VT_DEBUG, "Query pretransfer time : {0}s", info_.pretransfer_time);
  VT_LOG(logger_, VT_DEBUG, "Query total time : {0}s", info_.total_time);
  if (info_.http_code == 200) {
    if (counters) counters->AddConnects(info_.connects);
    if (statistic_) {
      statistic_->AddQuery(
          static_cast<uint64_t>(info_.request_size), static_cast<uint64_t>(info_.size_upload),
          static_cast<uint64_t>(info_.header_size), static_cast<uint64_t>(info_.size_download));
      statistic_->AddTotalTime(info_.total_time * 1000.0);
    }
  } else {
    VT_LOG(logger_, VT_ERROR, "Query failed. HTTP return code : {0}", info_.http_code);
    if (counters) counters->CountHttpError();
  }
  return Outcome::kDone;
}

void QueryConnection::StoreAnswer(BucketManager& pool, uint64_t id, Outcome outcome) {
  if (outcome == Outcome::kPending) return;
  if (outcome == Outcome::kAborted) {
    pool.CheckAndSetResult(id, {}, BucketResult{}, 0, false);
    return;
  }
  result_.status_code = info_.http_code;
  // body_ gets back the bucket's earlier buffer: the next answer is copied
  // into memory kept, not allocated.
  pool.CheckAndSetResultExchange(id, &body_, result_, info_.max_age, false);
}

void QueryConnection::StopQuery() {
  // Set before the client is stopped, so the thread whose transfer breaks off finds the flag in
  // Finish and reports kAborted, not a failed query.
  stopped_.store(true);
  client_->StopQuery();
}

}  // namespace corvane::vantor
