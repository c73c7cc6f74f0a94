// NoSocketService: compose the request for the host, and turn the host's
// response into a result and a cache entry.
#include "service/no_socket_service.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "config/vt_configure.h"
#include "logging/log.h"
#include "pipeline/bucket_manager.h"
#include "service/query_outcome.h"
#include "service/result_record.h"
#include "service/service_context.h"
#include "transport/request_composer.h"

namespace corvane::vantor {
namespace {

constexpr char kNotInit[] = "Not init before get query info.";
constexpr char kStopped[] = "Cannot get query info because service is stopped";

// A NUL-terminated malloc'ed copy (the host releases it with
// vtReleaseRequestInfo). Null when memory is short.
char* CopyText(std::string_view text, uint32_t* length) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  if (length) *length = static_cast<uint32_t>(text.size());
  return copy;
}

}  // namespace

NoSocketService::NoSocketService(ServiceContext& context)
    : VtdOperation(*context.Logger()),
      context_(context),
      buckets_(context, /*asks_server=*/false) {}

NoSocketService::~NoSocketService() = default;

int32_t NoSocketService::Initialize() {
  if (const int32_t rc = buckets_.Start(); rc != VTDL_OK) return rc;
  buckets_.MarkRunning();
  return VTDL_OK;
}

int32_t NoSocketService::SetStopEvent() {
  if (const int32_t rc = buckets_.SignalStop(); rc != VTDL_OK) return rc;
  buckets_.MarkStopped();
  return VTDL_OK;
}

int32_t NoSocketService::RefreshConfig() { return buckets_.CheckReload(); }

int32_t NoSocketService::Deinitialize() {
  if (buckets_.Started()) buckets_.Finish();
  return VTDL_OK;
}

int32_t NoSocketService::Query(const void* keys, const uint8_t* input, uint32_t input_size,
                               vtResultStruct* result) {
  return buckets_.Query(keys, input, input_size, result, /*connections=*/nullptr);
}

int32_t NoSocketService::FreeBucket(uint64_t bucket_id) { return buckets_.FreeBucket(bucket_id); }

int32_t NoSocketService::ComposeHTTPRequestInfo(const void* keys, const uint8_t* input,
                                                uint32_t input_size, vtHTTPRequestInfo* info) {
  ServiceContext& d = context_;
  const auto& log = d.Logger();
  if (const int32_t rc =
          buckets_.CheckRunning("VTD::ComposeHTTPRequestInfo", __LINE__, kNotInit, kStopped);
      rc != VTDL_OK) {
    return rc;
  }
  VT_LOG(log, VT_DEBUG,
         "keys_addr = 0x{0:x}, input_addr = 0x{1:x}, input_size = {2}, result_addr = 0x{3:x}",
         reinterpret_cast<uintptr_t>(keys), reinterpret_cast<uintptr_t>(input), input_size,
         reinterpret_cast<uintptr_t>(info));
  if (!keys || !input || !info || input_size == 0) {
    VT_LOG(log, VT_ERROR, "Invalid parameter");
    return VTDL_INVALID_PARAM;
  }
  QUERY_INFO query;
  int32_t rc = BuildQueryInfo(d.EngineType(), *log, keys, input, input_size, &query);
  if (rc != VTDL_OK) return rc;

  try {
    RequestComposer composer(RequestKind::kHostQuestion);
    composer.Apply(RequestSettings::Read(*d.Config()));
    const std::vector<std::string>& lines = composer.HeaderLines();
    info->extra_header_count = static_cast<uint32_t>(lines.size());
    info->http_method = VTDL_HTTP_METHOD_POST;
    info->domain = CopyText(composer.Domain(), &info->domain_len);
    if (!info->domain) {
      VT_LOG(log, VT_ERROR, "copy request_info->domain failed. err: {0}", ENOMEM);
      return VTDL_FAIL;
    }
    info->path = CopyText(query.uri, &info->path_len);
    if (!info->path) {
      VT_LOG(log, VT_ERROR, "copy request_info->path failed. err: {0}", ENOMEM);
      return VTDL_FAIL;
    }

    const RequestComposer::WireBody body =
        composer.Body(input, static_cast<int32_t>(input_size), log.get());
    info->body = static_cast<uint8_t*>(std::malloc(body.size > 0 ? body.size : 1));
    if (!info->body) return VTDL_FAIL;
    std::memcpy(info->body, body.data, static_cast<size_t>(body.size));
    info->body_len = static_cast<uint32_t>(body.size);
    if (!body.header.empty()) info->extra_header_count += 1;

    info->user_agent = CopyText(composer.UserAgent(query.engine_name_input), &info->user_agent_len);
    if (!info->user_agent) {
      VT_LOG(log, VT_ERROR, "copy request_info->user_agent failed. err: {0}", ENOMEM);
      return VTDL_FAIL;
    }

    const uint32_t count = info->extra_header_count;
    info->extra_headers = static_cast<char**>(std::calloc(count, sizeof(char*)));
    info->extra_header_lens = static_cast<uint32_t*>(std::calloc(count, sizeof(uint32_t)));
    if (!info->extra_headers || !info->extra_header_lens) return VTDL_FAIL;
    info->extra_headers[0] = CopyText(lines[0], &info->extra_header_lens[0]);
    if (!info->extra_headers[0]) {
      VT_LOG(log, VT_ERROR, "copy expect header to request_info->extra_headers failed. err: {0}",
             ENOMEM);
      return VTDL_FAIL;
    }
    if (!body.header.empty()) {
      const size_t i = lines.size();  // the body's line comes last
      info->extra_headers[i] = CopyText(body.header, &info->extra_header_lens[i]);
      if (!info->extra_headers[i]) {
        VT_LOG(log, VT_ERROR,
               "copy compression header to request_info->extra_headers failed. err: {0}", ENOMEM);
        return VTDL_FAIL;
      }
    }
    info->struct_version = VTDL_HTTP_REQUEST_INFO_VERSION;
  } catch (const std::exception& e) {
    VT_LOG(log, VT_ERROR, "Caught {0}, Type {1}", e.what(), typeid(e).name());
    return VTDL_FAIL;
  }
  return VTDL_OK;
}

int32_t NoSocketService::ComposeResultHandle(const vtHTTPResponseInfo* response,
                                             vtResultStruct* result) {
  const auto& log = context_.Logger();
  if (const int32_t rc =
          buckets_.CheckRunning("VTD::ComposeResultHandle", __LINE__, kNotInit, kStopped);
      rc != VTDL_OK) {
    return rc;
  }
  if (!response || !result) {
    VT_LOG(log, VT_ERROR, "NULL response info or NULL result handle");
    return VTDL_INVALID_PARAM;
  }
  if (!response->query_path || response->query_path_len == 0) {
    VT_LOG(log, VT_ERROR, "NULL query path or uery path len is 0");
    return VTDL_INVALID_PARAM;
  }
  if (response->struct_version < VTDL_HTTP_RESPONSE_INFO_VERSION_MIN ||
      response->struct_version > VTDL_HTTP_RESPONSE_INFO_VERSION_MAX) {
    VT_LOG(log, VT_ERROR, "Non-supported HTTP response info struct version: {0}",
           response->struct_version);
    return VTDL_INVALID_PARAM;
  }
  if (response->caller_status != 0) return static_cast<int32_t>(response->caller_status);

  if (response->http_return_code == 200 && response->curl_error_code == 0) {
    if (!response->body || response->body_len == 0) {
      VT_LOG(log, VT_ERROR, "Query succeeded but body is empty");
      return VTDL_INVALID_PARAM;
    }
    const std::shared_ptr<BucketManager> pool = buckets_.Pool();
    const std::string uri(response->query_path, response->query_path_len);
    std::vector<uint8_t> body(response->body, response->body + response->body_len);
    BucketResult answer;
    answer.curl_code = 0;
    answer.status_code = 200;
    BucketTicket ticket;
    if (!pool || pool->SetResultToNewBucket(uri, std::move(body), answer, response->cache_max_age,
                                            &ticket) != KRD_OK) {
      return VTDL_NO_AVAILABLE_RESOURCE;
    }
    const uint8_t* stored = nullptr;
    int32_t stored_size = 0;
    const BucketResult* stored_answer = nullptr;
    if (ticket.GetResult(&stored, &stored_size, &stored_answer) != KRD_OK || !stored_answer) {
      return VTDL_FAIL;  // the ticket gives the bucket back
    }
    result->body = stored;
    result->body_size = stored_size;
    result->bucket_id = ticket.HandOver();  // given back by vtDeleteResult
    SetTransportFields(result, *stored_answer);
    result->detail_code = 0;
    return VTDL_OK;
  }
  const QueryOutcome outcome =
      MapHostResponse(response->http_return_code, response->curl_error_code);
  result->curl_error_code = response->curl_error_code;
  if (response->curl_error_code == 0) result->http_return_code = response->http_return_code;
  result->detail_code = outcome.detail_code;
  return outcome.status;
}

}  // namespace corvane::vantor
