// ServerProbe: one probe request from the calling thread.
#include "service/server_probe.h"

#include <vector>

#include "common/url_text.h"
#include "config/vt_configure.h"
#include "dns/true_dns_helper.h"
#include "logging/log.h"
#include "perf/shm_perf_object.h"
#include "platform/code_page.h"
#include "service/product_user_agent.h"
#include "service/service_context.h"
#include "transport/curl_helper.h"
#include "transport/http_query_statistic.h"
#include "transport/request_composer.h"

namespace corvane::vantor {

ServerProbe::ServerProbe(ServiceContext& context)
    : VtdOperation(*context.Logger()), context_(context) {}

ServerProbe::~ServerProbe() = default;

int32_t ServerProbe::Initialize() {
  VT_LOG(context_.Logger(), VT_ERROR,
         "Cannot start service with operation type = VTDL_CHK_SVR_STATUS");
  return VTDL_INVALID_PARAM;
}

int32_t ServerProbe::SetStopEvent() {
  VT_LOG(context_.Logger(), VT_ERROR,
         "Cannot set stop event with operation type = VTDL_CHK_SVR_STATUS");
  return VTDL_INVALID_PARAM;
}

int32_t ServerProbe::RefreshConfig() {
  VT_LOG(context_.Logger(), VT_ERROR,
         "Cannot refresh config with operation type = VTDL_CHK_SVR_STATUS");
  return VTDL_INVALID_PARAM;
}

int32_t ServerProbe::Deinitialize() {
  VT_LOG(context_.Logger(), VT_DEBUG,
         "Skip Deinitialize with operation type = VTDL_CHK_SVR_STATUS");
  return VTDL_OK;
}

std::shared_ptr<TrueDnsHelper> ServerProbe::DnsHelper(bool create) {
  std::lock_guard<std::mutex> lock(dns_mutex_);
  if (!dns_ && create) dns_ = context_.MakeDnsHelper();
  return dns_;
}

int32_t ServerProbe::ChkServerStatus(uint32_t timeout_ms, int32_t* http_status,
                                     double* total_time) {
  ServiceContext& d = context_;
  const auto& log = d.Logger();
  if (!http_status || !total_time) return VTDL_INVALID_PARAM;
  const char* path = nullptr;
  if (d.EngineType() == VTDL_FILE) {
    path = "vnr/file/v2/chksvr";
  } else if (d.EngineType() == VTDL_BEHAVIOR) {
    path = "vnr/v1/behavior/chksvr";
  } else {
    return VTDL_INVALID_ENGINE_TYPE;
  }
  if (VerifyProductUserAgent(*d.Config(), *log) != VTDL_OK) return VTDL_INVALID_USER_AGENT;

  const std::shared_ptr<TrueDnsHelper> dns =
      DnsHelper(d.ReadInteger(VTDL_CONFIG_KEY_ENABLE_TRUE_DNS) == 1);
  const std::shared_ptr<CShmPerfObjectEx> counters = d.SharedCounters();
  const std::shared_ptr<HttpQueryStatistic> stats = d.SharedStats();
  if (counters) counters->CountServerCheck();

  CurlHelper client(log, d.Config(), MakeDnsResolver(dns));
  client.SetQeuryTimeout(timeout_ms);
  RequestComposer composer(RequestKind::kServerCheck);
  const RequestSettings settings = RequestSettings::Read(*d.Config());
  composer.Apply(settings);
  client.SetUserAgent(composer.UserAgent({}));

  const std::wstring& server_host = settings.server_host;
  const std::wstring& origin_host = settings.origin_host;
  const std::string& url = composer.Url(path);
  client.SetHeaders(composer.HeaderLines());
  if (settings.HasOrigin()) {
    VT_LOG(log, VT_DEBUG, "server host = \"{0}\". Set origin server host = \"{1}\"",
           MaskUserInfo(server_host), MaskUserInfo(origin_host));
  } else {
    VT_LOG(log, VT_DEBUG, "server host = \"{0}\". Skip of setting origin server host = \"{1}\"",
           MaskUserInfo(server_host), MaskUserInfo(origin_host));
  }

  const std::vector<uint8_t> input(
      static_cast<size_t>(d.ReadInteger(VTDL_CONFIG_KEY_CHECK_SERVER_BODY_SIZE)), 0);
  const RequestComposer::WireBody body =
      composer.Body(input.data(), static_cast<int32_t>(input.size()), log.get());
  const TransferResult rc =
      client.SendQuery(url, body.data, body.size, CurlHelper::kMethodPost, d.Config(), body.header);
  if (!rc.done()) {
    *http_status = 0;
    *total_time = 0;
    if (rc.code() == CURLE_OPERATION_TIMEDOUT) {
      if (counters) counters->CountTimeout();
      return VTDL_TIMEOUT;
    }
    if (counters) counters->CountFailure();
    return VTDL_NETWORK_ERROR;
  }

  HttpResponseInfo info;
  std::vector<uint8_t> answer;
  client.GetResponseInfo(info, answer);
  *http_status = info.http_code;
  *total_time = info.total_time;
  VT_LOG(log, VT_INFO, "curl error code = {0} ({1}), HTTP return code = {2}, Total time = {3}s",
         client.GetErrorMessage(), rc.code(), info.http_code, info.total_time);
  if (info.http_code == 200) {
    if (stats) {
      if (counters) counters->AddConnects(info.connects);
      stats->AddQuery(
          static_cast<uint64_t>(info.request_size), static_cast<uint64_t>(info.size_upload),
          static_cast<uint64_t>(info.header_size), static_cast<uint64_t>(info.size_download));
      stats->AddTotalTime(info.total_time * 1000.0);
    }
    return VTDL_OK;
  }
  if (counters) counters->CountHttpError();
  return VTDL_SERVER_ERROR;
}

}  // namespace corvane::vantor
