#include "pipeline/query_connection.h"

#include "common/library_version.h"
#include "common/url_text.h"
#include "config/vt_configure.h"
#include "perf/shm_perf_object.h"
#include "pipeline/bucket_manager.h"
#include "pipeline/language_codes.h"
#include "platform/code_page.h"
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
  client_ = std::make_unique<CurlHelper>(logger_, configuration_, std::move(dns_helper));
  ReadConfigAgain();
}

QueryConnection::~QueryConnection() = default;

int QueryConnection::ReadConfigAgain() {
  auto read_string = [this](int32_t key) {
    std::wstring value;
    configuration_->GetString(key, &value);
    return value;
  };
  auto read_int = [this](int32_t key, int32_t fallback) {
    int32_t value = fallback;
    return configuration_->GetInteger(key, &value) == VTDL_OK ? value : fallback;
  };
  const std::wstring host = read_string(VTDL_CONFIG_KEY_SERVER_HOST);
  const std::wstring origin = read_string(VTDL_CONFIG_KEY_ORIGIN_SERVER_HOST);
  server_host_ = WideToAnsi(host);
  if (!origin.empty() && origin != host) {
    origin_header_ = "X-OZNF-Origin-Host: " + WideToAnsi(origin);
    VT_LOG(logger_, VT_INFO, "server host = \"{0}\". Set origin server host = \"{1}\"",
           MaskUserInfo(host), MaskUserInfo(origin));
  } else {
    origin_header_.clear();
    VT_LOG(logger_, VT_INFO, "server host = \"{0}\". Skip of setting origin server host = \"{1}\"",
           MaskUserInfo(host), MaskUserInfo(origin));
  }
  use_https_ = read_int(VTDL_CONFIG_KEY_ENABLE_HTTPS, 1) == 1;
  VT_LOG(logger_, VT_DEBUG, "use https = {0}", use_https_);
  const int32_t use_proxy = read_int(VTDL_CONFIG_KEY_USE_PROXY, 0);
  use_proxy_ = use_proxy == 1;
  VT_LOG(logger_, VT_INFO, "use proxy = {0}", use_proxy);
  VT_LOG(logger_, VT_INFO, "verify peer = {0}", read_int(VTDL_CONFIG_KEY_VERIFY_PEER, 1));
  product_user_agent_ = WideToAnsi(read_string(VTDL_CONFIG_KEY_PRODUCT_USER_AGENT));
  const char* code = LanguageCode(read_int(VTDL_CONFIG_KEY_LANGUAGE_INFO, 0));
  language_ = code[0] ? std::string("LANG=") + code : std::string();
  tenant_ = "TENANT_ID=" + WideToAnsi(read_string(VTDL_CONFIG_KEY_TENANT_ID));
  clp_ = "CLP_ID=" + WideToAnsi(read_string(VTDL_CONFIG_KEY_CLP_ID));
  headers_ready_ = false;
  reload_ = false;
  return 0;
}

QueryConnection::Outcome QueryConnection::Send(const QUERY_INFO& query,
                                               const Clock::time_point* deadline) {
  result_.Reset();
  info_.Reset();
  body_.clear();
  const bool reconnected = client_->CheckForceReconnect(configuration_);
  if (reload_) {
    VT_LOG(logger_, VT_DEBUG, "Refresh config for thread {0}", CurrentThreadId());
    ReadConfigAgain();
    if (!reconnected) {
      client_->SetProxyOpt(configuration_);
      client_->SetSSLOpt(configuration_);
    }
  }
  url_.assign(use_https_ ? "https://" : "http://")
      .append(server_host_)
      .append("/")
      .append(query.uri);
  VT_LOG(logger_, VT_DEBUG, "QUERY_INFO url = {0} input_size = {1}", MaskUserInfo(url_),
         query.body_size);
  if (query.engine_name != engine_name_) {
    VT_LOG(logger_, VT_DEBUG, "New engine name is used. \"{0}\" -> \"{1}\"", engine_name_,
           query.engine_name);
    engine_name_ = query.engine_name;
    client_->SetUserAgent(product_user_agent_ + ";" + LibraryVersionToken() + ";" + engine_name_ +
                          ";" + language_ + ";" + tenant_ + ";" + clp_);
  }
  // The header list stays as it is between questions (the client unlinks what
  // it adds per request); it is built again after new settings or a new handle.
  if (!headers_ready_ || reconnected) {
    client_->ResetHeaders();
    if (!origin_header_.empty()) client_->AppendHeader(origin_header_);
    headers_ready_ = true;
  }

  const int32_t code =
      deadline ? client_->SendQueryUntil(url_, query.body.data(), query.body_size,
                                         CurlHelper::kMethodPost, configuration_, *deadline)
               : client_->SendQuery(url_, query.body.data(), query.body_size,
                                    CurlHelper::kMethodPost, configuration_);
  return Finish(code);
}

QueryConnection::Outcome QueryConnection::Resume() {
  return Finish(client_->ResumeQuery(configuration_));
}

QueryConnection::Outcome QueryConnection::Finish(int32_t result_code) {
  if (result_code == CurlHelper::kTransferPending && !stopped_) return Outcome::kPending;
  if (stopped_) return Outcome::kAborted;
  CShmPerfObjectEx* counters = statistic_ ? statistic_->Counters().get() : nullptr;
  result_.curl_code = result_code;
  if (result_code != 0) {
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
  stopped_.store(true);
  client_->StopQuery();
}

}  // namespace corvane::vantor
