#include "pipeline/cloud_query_thread.h"

#include <openssl/crypto.h>

#include "config/vt_configure.h"
#include "common/library_version.h"
#include "common/url_text.h"
#include "pipeline/bucket_manager.h"
#include "perf/shm_perf_object.h"
#include "pipeline/language_codes.h"
#include "platform/code_page.h"
#include "platform/process_info.h"
#include "platform/yield_watch.h"
#include "transport/curl_helper.h"
#include "transport/http_query_statistic.h"
#include "transport/http_response_info.h"
#include "vantorlib.h"

namespace corvane::vantor {
CloudQueryThread::CloudQueryThread(std::shared_ptr<CCNamedLog> logger,
                                   std::shared_ptr<HttpQueryStatistic> statistic,
                                   std::shared_ptr<VtConfigure> configuration,
                                   std::shared_ptr<BucketManager> pool)
    : CommonLogger(std::move(logger), "Vantor.CloudQueryThread"),
      pool_(std::move(pool)),
      configuration_(std::move(configuration)),
      statistic_(std::move(statistic)) {}

CloudQueryThread::~CloudQueryThread() {
  if (thread_.joinable()) {
    terminating_ = true;
    if (client_) client_->StopQuery();
    if (stop_event_) stop_event_->Set();
    thread_.join();
  }
  VT_LOG(logger_, VT_DEBUG, "Thread object deleted.");
}

int CloudQueryThread::Initialize(std::shared_ptr<DnsResolver> dns_helper) {
  stop_event_ = std::make_unique<Event>(false, false);
  client_ = std::make_unique<CurlHelper>(logger_, configuration_, std::move(dns_helper));
  ReadConfigAgain();
  return 0;
}

void CloudQueryThread::Start() {
  thread_ = std::thread([this] {
    system_id_ = CurrentThreadId();
    Run();
    finished_.Set();
  });
}

int CloudQueryThread::Stop() {
  if (!stop_event_) {
    VT_LOG(logger_, VT_ERROR, "Signal stop event failed.");
    return 1;
  }
  stop_event_->Set();
  return 0;
}

bool CloudQueryThread::TimedJoin(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  const uint32_t ms = static_cast<uint32_t>(std::max<int64_t>(0, timeout.count()));
  if (!finished_.Wait(ms)) return false;
  thread_.join();
  return true;
}

int CloudQueryThread::ForceTerminate() {
  terminating_ = true;
  if (client_) client_->StopQuery();
  if (!thread_.joinable()) return 0;
  const uint64_t id = system_id_;
  const bool was_running = !finished_.IsSet();
  if (stop_event_) stop_event_->Set();
  thread_.join();
  if (was_running) VT_LOG(logger_, VT_WARN, "Force terminate thread {0} finished!", id);
  return 0;
}

int CloudQueryThread::ReadConfigAgain() {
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
    VT_LOG(logger_, VT_INFO, "server host = \"{0}\". Set origin server host = \"{1}\"", host, origin);
  } else {
    origin_header_.clear();
    VT_LOG(logger_, VT_INFO, "server host = \"{0}\". Skip of setting origin server host = \"{1}\"", host,
           origin);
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
  reload_ = false;
  return 0;
}

void CloudQueryThread::Run() {
  VT_LOG(logger_, VT_DEBUG, "Thread starts.");
  for (;;) {
    WatchForWork();
    const WaitResult wait = Event::WaitAny(*stop_event_, pool_->GetQueueEvent(), kInfinite);
    if (wait == WaitResult::kFirst) {
      VT_LOG(logger_, VT_DEBUG, "Thread receive stop event.");
      break;
    }
    if (wait != WaitResult::kSecond) {
      VT_LOG(logger_, VT_FATAL, "Unexpected wait event failed.");
      break;
    }
    ServeQueue();
    if (terminating_) return;
  }
  OPENSSL_thread_stop();
  VT_LOG(logger_, VT_DEBUG, "Thread stops.");
}

// A worker that has just answered often gets the next question within a few
// microseconds (its caller asks again at once); watching the queue briefly
// then spares it a sleep and a wake-up. Bounded, and it yields the CPU.
void CloudQueryThread::WatchForWork() {
  const Event& queue = pool_->GetQueueEvent();
  const Event& stop = *stop_event_;
  YieldWatch([&] { return queue.LooksSet() || stop.LooksSet(); },
             std::chrono::steady_clock::now() + std::chrono::microseconds(kWatchMicroseconds));
}

// Takes IDs until the queue is empty, so that an ID queued while every worker
// was busy does not wait for an unrelated push. A stop request is honoured
// between questions.
void CloudQueryThread::ServeQueue() {
  while (!terminating_ && !stop_event_->IsSet()) {
    uint64_t id = 0;
    const QUERY_INFO* query = nullptr;
    const KRDStatus rc = pool_->GetNewQuery(&id, &query);
    if (rc == KRD_EMPTY_ERROR) return;
    if (rc != KRD_OK || !query) {
      VT_LOG(logger_, VT_ERROR, "GetNewQuery failed. bmrc = {0}", rc);
      continue;
    }
    VT_LOG(logger_, VT_DEBUG, "Pop command(s) from queue, bucked id {0}", id);
    // Pushes that came while no worker had consumed the (auto-reset) event
    // left a single signal: hand the rest of the queue to an idle worker
    // rather than leave it for after this question.
    if (pool_->QueuedCount() > 0) pool_->GetQueueEvent().Set();
    BucketResult result;
    HttpResponseInfo info;
    std::vector<uint8_t> body;
    QueryServer(*query, &body, &info, &result.curl_code, &result.error_text);
    if (terminating_) return;
    result.status_code = info.http_code;
    pool_->CheckAndSetResult(id, std::move(body), result, info.max_age, false);
  }
}

void CloudQueryThread::QueryServer(const QUERY_INFO& query, std::vector<uint8_t>* body,
                                   HttpResponseInfo* info, int32_t* result_code,
                                   std::string* error_text) {
  CShmPerfObjectEx* counters = statistic_ ? statistic_->Counters().get() : nullptr;
  const bool reconnected = client_->CheckForceReconnect(configuration_);
  if (reload_) {
    VT_LOG(logger_, VT_DEBUG, "Refresh config for thread {0}", system_id_.load());
    ReadConfigAgain();
    if (!reconnected) {
      client_->SetProxyOpt(configuration_);
      client_->SetSSLOpt(configuration_);
    }
  }
  const std::string url = (use_https_ ? "https://" : "http://") + server_host_ + "/" + query.uri;
  VT_LOG(logger_, VT_DEBUG, "QUERY_INFO url = {0} input_size = {1}", MaskUrlUserInfo(url), query.body_size);
  if (query.engine_name != engine_name_) {
    VT_LOG(logger_, VT_DEBUG, "New engine name is used. \"{0}\" -> \"{1}\"", engine_name_, query.engine_name);
    engine_name_ = query.engine_name;
    client_->SetUserAgent(product_user_agent_ + ";" + LibraryVersionToken() + ";" + engine_name_ + ";" + language_ +
                          ";" + tenant_ + ";" + clp_);
  }
  client_->ResetHeaders();
  if (!origin_header_.empty()) client_->AppendHeader(origin_header_);

  *result_code = client_->SendQuery(url, query.body.data(), query.body_size, CurlHelper::kMethodPost,
                                    configuration_);
  if (terminating_) return;
  if (*result_code != 0) {
    if (use_proxy_) client_->GetConnectCode(info->http_code);
    *error_text = client_->GetErrorMessage();
    if (counters) counters->CountFailure();
    return;
  }
  client_->GetResponseInfo(*info, *body);
  VT_LOG(logger_, VT_DEBUG, "Query connect time : {0}s", info->connect_time);
  VT_LOG(logger_, VT_DEBUG, "Query pretransfer time : {0}s", info->pretransfer_time);
  VT_LOG(logger_, VT_DEBUG, "Query total time : {0}s", info->total_time);
  if (info->http_code == 200) {
    if (counters) counters->AddConnects(info->connects);
    if (statistic_) {
      statistic_->AddQuery(static_cast<uint64_t>(info->request_size), static_cast<uint64_t>(info->size_upload),
                           static_cast<uint64_t>(info->header_size),
                           static_cast<uint64_t>(info->size_download));
      statistic_->AddTotalTime(info->total_time * 1000.0);
    }
  } else {
    VT_LOG(logger_, VT_ERROR, "Query failed. HTTP return code : {0}", info->http_code);
    if (counters) counters->CountHttpError();
  }
}

}  // namespace corvane::vantor
