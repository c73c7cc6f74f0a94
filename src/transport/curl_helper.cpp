#include "transport/curl_helper.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/url_text.h"
#include "config/vt_configure.h"
#include "platform/code_page.h"
#include "transport/curl_descriptors.h"
#include "transport/status_text.h"
#include "vantorlib.h"

namespace corvane::vantor {

namespace {

constexpr long kAllProxyAuth = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;  // 11

// Reads an integer key; false leaves `value` as it was.
bool ReadInteger(const std::shared_ptr<VtConfigure>& configuration, int32_t key, int32_t& value) {
  if (!configuration) return false;
  int32_t v = 0;
  if (configuration->GetInteger(key, &v) != VTDL_OK) return false;
  value = v;
  return true;
}

// The authority part of a URL: everything before the first "/", "?" or "#"
// after "://" (the whole URL when there is no such character). The URL
// patterns only ever look at this part.
std::string_view UrlAuthority(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return url;
  const size_t end = url.find_first_of("/?#", scheme_end + 3);
  return end == std::string_view::npos ? url : url.substr(0, end);
}

}  // namespace

CurlHelper::CurlHelper(std::shared_ptr<CCNamedLog> logger,
                       const std::shared_ptr<VtConfigure>& configuration,
                       std::shared_ptr<DnsResolver> dnsHelper)
    : CommonLogger(std::move(logger)), dns_helper_(std::move(dnsHelper)) {
  Initialize(configuration);
}

CurlHelper::~CurlHelper() {
  Uninitialize();
  curl_slist_free_all(body_header_);
  body_header_ = nullptr;
}

void CurlHelper::Uninitialize() {
  if (handle_) {
    if (transfer_added_) curl_multi_remove_handle(multi_, handle_);
    curl_easy_cleanup(handle_);
    handle_ = nullptr;
  }
  transfer_added_ = false;
  has_parked_result_ = false;
  {
    std::lock_guard<std::mutex> lock(multi_mutex_);
    if (multi_) {
      curl_multi_cleanup(multi_);
      multi_ = nullptr;
    }
  }
  LinkBodyHeader(false);
  curl_slist_free_all(headers_);
  headers_ = nullptr;
  post_fields_set_ = false;
}

void CurlHelper::Initialize(const std::shared_ptr<VtConfigure>& configuration) {
  // 1. The handle and an empty error buffer.
  handle_ = curl_easy_init();
  {
    std::lock_guard<std::mutex> lock(multi_mutex_);
    multi_ = MultiInitNotInherited();
  }
  error_buffer_[0] = '\0';

  // 2. Accepted encodings: with body compression on, gzip answers too.
  int32_t compression = 0;
  ReadInteger(configuration, VTDL_CONFIG_KEY_ENABLE_HTTP_BODY_COMPRESSION, compression);
  compression_enabled_ = compression == 1;
  if (compression_enabled_) {
    // The answer's framing decodes gzip itself, so it knows whether the
    // compressed stream ended.
    curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  framing_.SetDecoding(compression_enabled_);

  // 3. Fixed options.
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_PROXYAUTH, kAllProxyAuth);
  curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, kMaxRedirects);
  redirect_protocols_.clear();  // set per URL by SendQuery

  // 4. Verbose trace into the log.
  int32_t verbose = 0;
  if (ReadInteger(configuration, VTDL_CONFIG_KEY_ENABLE_CURL_VERBOSE, verbose) && verbose != 0) {
    debug_context_.logger = logger_.get();
    curl_easy_setopt(handle_, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, &CurlDebugCallback);
    curl_easy_setopt(handle_, CURLOPT_DEBUGDATA, &debug_context_);
    verbose_ = true;
  } else {
    verbose_ = false;
  }

  // 5. Callbacks. The progress hook is how StopQuery aborts a transfer.
  header_context_.framing = &framing_;
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &CurlHeaderCallback);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &header_context_);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &CurlWriteCallback);
  write_context_.body = &response_body_;
  write_context_.framing = &framing_;
  tls_hooks_.framing = &framing_;
  curl_easy_setopt(handle_, CURLOPT_SSL_CTX_FUNCTION, &CurlSslContextCallback);
  curl_easy_setopt(handle_, CURLOPT_SSL_CTX_DATA, &tls_hooks_);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &write_context_);
  curl_easy_setopt(handle_, CURLOPT_HEADER, 0L);
  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &CurlXferInfoCallback);
  curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, &terminate_);
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
  SetSocketsNotInherited(handle_);

  // 6. Time-out of a whole request.
  int32_t query_timeout = 0;
  ReadInteger(configuration, VTDL_CONFIG_KEY_QUERY_TIMEOUT, query_timeout);
  VT_LOG(logger_, VT_DEBUG, "Set query timeout {0} seconds", query_timeout);
  curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(query_timeout) * 1000L);

  // 7. Low-speed abort.
  int32_t low_speed_limit = 0;
  int32_t low_speed_timeout = 0;
  ReadInteger(configuration, VTDL_CONFIG_KEY_LOW_SPEED_LIMIT, low_speed_limit);
  ReadInteger(configuration, VTDL_CONFIG_KEY_LOW_SPEED_TIMEOUT, low_speed_timeout);
  VT_LOG(logger_, VT_DEBUG, "Set low speed limit {0} bytes/second, low speed timeout {1} seconds",
         low_speed_limit, low_speed_timeout);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(low_speed_limit));
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(low_speed_timeout));

  // 8. TLS version, in libcurl's numbering.
  int32_t ssl_version = 0;
  ReadInteger(configuration, VTDL_CONFIG_KEY_SSL_VERSION, ssl_version);
  VT_LOG(logger_, VT_DEBUG, "Set SSL version to {0}", ssl_version);
  curl_easy_setopt(handle_, CURLOPT_SSLVERSION, static_cast<long>(ssl_version));

  // 9. Address family.
  int32_t ip_resolve = 0;
  ReadInteger(configuration, VTDL_CONFIG_KEY_IP_RESOLVE, ip_resolve);
  VT_LOG(logger_, VT_DEBUG, "Set IP resolve to {0}", ip_resolve);
  curl_easy_setopt(handle_, CURLOPT_IPRESOLVE, static_cast<long>(ip_resolve));

  // 10. Connection reuse.
  int32_t keep_alive = 1;
  ReadInteger(configuration, VTDL_CONFIG_KEY_ENABLE_HTTP_KEEP_ALIVE, keep_alive);
  VT_LOG(logger_, VT_DEBUG, "Set enable HTTP keep alive to {0}", keep_alive);
  if (keep_alive == 0) curl_easy_setopt(handle_, CURLOPT_FORBID_REUSE, 1L);

  // 11. Proxy and TLS settings.
  SetProxyOpt(configuration);
  SetSSLOpt(configuration);

  // 12. Forced reconnect.
  int32_t period = 0;
  ReadInteger(configuration, VTDL_CONFIG_KEY_FORCE_RECONNECT_PERIOD, period);
  force_reconnect_period_ = static_cast<uint32_t>(period);
  if (force_reconnect_period_ != 0) last_activity_ = NowSeconds();

  // 13. Room for a typical answer.
  if (response_body_.capacity() < 1024) response_body_.reserve(1024);
}

void CurlHelper::SetUserAgent(const std::string& text) {
  if (IsSingleLineText(text)) {
    // The text is kept as a member because CheckForceReconnect has to apply it again to the new
    // handle.
    user_agent_ = text;
  } else {
    VT_LOG(logger_, VT_ERROR, "User agent with CR, LF or NUL refused; no user agent is sent");
    user_agent_.clear();
  }
  curl_easy_setopt(handle_, CURLOPT_USERAGENT, user_agent_.c_str());
}

void CurlHelper::SetHeaders(std::span<const std::string> lines) {
  LinkBodyHeader(false);
  // The handle must never point at a freed list.
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers_);
  headers_ = nullptr;
  for (const std::string& line : lines) AppendHeader(line);
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
}

void CurlHelper::AppendHeader(const std::string& line) {
  if (!IsSingleLineText(line)) {
    VT_LOG(logger_, VT_ERROR, "Header line with CR, LF or NUL refused: {0}",
           line.substr(0, line.find_first_of(std::string_view("\r\n\0", 3))));
    return;
  }
  LinkBodyHeader(false);
  curl_slist* list = curl_slist_append(headers_, line.c_str());
  if (list) headers_ = list;
}

void CurlHelper::LinkBodyHeader(bool on) {
  if (!body_header_) return;
  curl_slist* tail = headers_;
  while (tail && tail->next && tail->next != body_header_) tail = tail->next;
  if (on) {
    if (!tail) return;  // an empty list: the caller sends the single node itself
    tail->next = body_header_;
  } else if (tail && tail->next == body_header_) {
    tail->next = nullptr;
  }
}

int64_t CurlHelper::NowSeconds() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return us / 1000000;
}

void CurlHelper::TouchLastActivity() {
  if (force_reconnect_period_ != 0) last_activity_ = NowSeconds();
}

bool CurlHelper::CheckForceReconnect(const std::shared_ptr<VtConfigure>& configuration) {
  if (force_reconnect_period_ == 0) return false;
  const int64_t now = NowSeconds();
  // With a period of 60, an idle time of 60 seconds keeps the connection and 61 rebuilds it. The
  // subtraction is unsigned, so a system clock that was set back gives a huge value and also leads
  // to a rebuild.
  const uint64_t elapsed = static_cast<uint64_t>(now) - static_cast<uint64_t>(last_activity_);
  if (elapsed <= force_reconnect_period_) return false;
  VT_LOG(logger_, VT_WARN, "Reset CURL connection due to idle time {0} seconds > {1} seconds",
         elapsed, force_reconnect_period_);
  Uninitialize();
  Initialize(configuration);
  // The new handle has no user agent yet, and Initialize does not set one.
  curl_easy_setopt(handle_, CURLOPT_USERAGENT, user_agent_.c_str());
  return true;
}

KRDStatus CurlHelper::ParseUrl(const std::string& url, std::wstring& host, uint32_t& port) {
  UrlParts parts;
  if (!SplitUrl(url, false, parts)) return KRD_FAIL;
  host = AnsiToWide(parts.host);
  port = parts.has_port ? parts.port : (parts.scheme == "https" ? 443u : 80u);
  return KRD_OK;
}

bool CurlHelper::ParseUrlCached(const std::string& url) {
  const std::string_view authority = UrlAuthority(url);
  if (parsed_prefix_.empty() || authority != parsed_prefix_) {
    parsed_prefix_.assign(authority);
    parsed_host_.clear();
    parsed_port_ = 0;
    parsed_rc_ = ParseUrl(parsed_prefix_, parsed_host_, parsed_port_);
  }
  target_host_ = parsed_host_;
  target_port_ = parsed_port_;
  return parsed_rc_ == KRD_OK;
}

TransferResult CurlHelper::SendQuery(const std::string& url, const void* body, int32_t bodySize,
                                     int32_t method,
                                     const std::shared_ptr<VtConfigure>& configuration,
                                     std::string_view body_header) {
  // 1. The target of a DNS retry: the service host unless a proxy is used.
  if (!proxy_in_use_) {
    target_host_.clear();
    target_port_ = 0;
    if (!ParseUrlCached(url)) {
      VT_LOG(logger_, VT_ERROR, "Parse url {0} failed! rc={1}", MaskUserInfo(url),
             StatusText(parsed_rc_));
    }
  }
  if (!IsSingleLineText(url)) {
    VT_LOG(logger_, VT_ERROR, "URL with CR, LF or NUL refused");
    CopyErrorText(CURLE_URL_MALFORMAT);
    return TransferResult::Of(CURLE_URL_MALFORMAT);
  }
  if (body && bodySize < 0) {
    // A negative size would make libcurl take the body as a C string.
    VT_LOG(logger_, VT_ERROR, "Invalid body size {0}", bodySize);
    CopyErrorText(CURLE_BAD_FUNCTION_ARGUMENT);
    return TransferResult::Of(CURLE_BAD_FUNCTION_ARGUMENT);
  }

  // 2. URL and method.
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  SetRedirectProtocols(url);
  if (method == kMethodGet) {
    curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
  } else if (method == kMethodPost) {
    curl_easy_setopt(handle_, CURLOPT_POST, 1L);
  }

  // 3. The body, as given.
  if (body) {
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(bodySize));
    VT_LOG(logger_, VT_INFO, "Perform query to {0} with method: {1}. Uploaded body size: {2}",
           MaskUserInfo(url), method, bodySize);
    post_fields_set_ = true;
  } else if (method == kMethodPost || (method != kMethodGet && post_fields_set_)) {
    // No data: never leave libcurl the previous query's body (long gone) nor
    // let it read the request from standard input.
    static const char kNoData[] = "";
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, kNoData);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, 0L);
    post_fields_set_ = false;
  }

  // 4. Headers, contexts, buffers.
  const bool linked = UseBodyHeader(body_header);
  LinkBodyHeader(linked);
  curl_slist* sent_headers = headers_;
  if (linked && !headers_) sent_headers = body_header_;
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, sent_headers);
  header_context_.verbose = verbose_;
  header_context_.logger = logger_.get();
  header_context_.max_age = 0;
  response_body_.clear();
  error_buffer_[0] = '\0';

  // 5. The transfer, with its retries.
  const TransferResult result = PerformQuery(configuration);
  if (result.pending()) {
    pending_linked_ = linked;
    return result;
  }
  return FinishQuery(result, linked);
}

bool CurlHelper::UseBodyHeader(std::string_view line) {
  if (line.empty()) return false;
  if (body_header_ && line == body_header_->data) return true;
  if (!IsSingleLineText(line)) {
    VT_LOG(logger_, VT_ERROR, "Header line with CR, LF or NUL refused: {0}",
           line.substr(0, line.find_first_of(std::string_view("\r\n\0", 3))));
    return false;
  }
  // Kept for the next request: a run of compressed bodies builds the node once.
  LinkBodyHeader(false);
  curl_slist_free_all(body_header_);
  body_header_ = curl_slist_append(nullptr, std::string(line).c_str());
  return body_header_ != nullptr;
}

TransferResult CurlHelper::FinishQuery(TransferResult result, bool linked) {
  LinkBodyHeader(false);
  if (linked && !headers_) curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);

  // 6. A stopped client skips its bookkeeping.
  if (terminate_.load()) return result;

  // 7-9.
  TouchLastActivity();
  const CURLcode code = result.code();
  if (result.failed()) LogFailureDetail(code);
  CopyErrorText(code);
  if (result.done()) {
    VT_LOG(logger_, VT_INFO, "Query finished. Received body size: {0}", response_body_.size());
  } else {
    VT_LOG(logger_, VT_ERROR, "Query failed. curl error code: {0} error msg: {1}", code,
           std::string_view(error_buffer_));
  }
  return result;
}

// libcurl's own account of the failure (its error buffer: "unable to get
// local issuer certificate", ...) beside the result code. An answer refused
// for its size is said so, and its memory given back.
void CurlHelper::LogFailureDetail(CURLcode resultCode) {
  const char* generic = curl_easy_strerror(resultCode);
  if (write_context_.limit_exceeded) {
    VT_LOG(logger_, VT_WARN,
           "Query failed. curl error code: {0} ({1}) detail: the answer body passed the limit of "
           "{2} bytes",
           resultCode, std::string_view(generic), write_context_.limit);
    std::vector<uint8_t>().swap(response_body_);
    response_body_.reserve(1024);
    return;
  }
  if (cut_answer_) {
    const bool corrupt = resultCode == CURLE_BAD_CONTENT_ENCODING;
    VT_LOG(logger_, VT_WARN, "Query failed. curl error code: {0} ({1}) detail: {2}", resultCode,
           std::string_view(generic),
           std::string_view(corrupt ? "the compressed answer could not be decoded"
                                    : "the answer ended before it was complete"));
    std::vector<uint8_t>().swap(response_body_);
    response_body_.reserve(1024);
    return;
  }
  const std::string_view detail(error_buffer_[0] ? error_buffer_ : generic);
  VT_LOG(logger_, VT_WARN, "Query failed. curl error code: {0} ({1}) detail: {2}", resultCode,
         std::string_view(generic), MaskSecrets(detail, debug_context_.secrets));
}

// Redirects stay on HTTPS; a plain-HTTP URL may also be sent on to HTTPS.
void CurlHelper::SetRedirectProtocols(const std::string& url) {
  const size_t scheme_end = url.find("://");
  std::string wanted =
      scheme_end == std::string::npos ? std::string("http") : url.substr(0, scheme_end);
  for (char& c : wanted) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (wanted != "https") wanted += ",https";
  if (wanted == redirect_protocols_) return;
  if (curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, wanted.c_str()) != CURLE_OK) {
    // An unknown scheme: redirects only to HTTPS.
    wanted = "https";
    curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, wanted.c_str());
  }
  redirect_protocols_ = std::move(wanted);
}

void CurlHelper::CopyErrorText(CURLcode code) {
  const int n = std::snprintf(error_buffer_, sizeof(error_buffer_), "%s", curl_easy_strerror(code));
  if (n < 0) {
    error_buffer_[0] = '\0';
    VT_LOG(logger_, VT_ERROR, "Copy curl error message failed. err: {0}", n);
  }
}

TransferResult CurlHelper::Perform() {
  if (has_parked_result_) {
    has_parked_result_ = false;
    return TransferResult::Of(parked_result_);
  }
  if (!handle_ || !multi_) return TransferResult::Of(CURLE_FAILED_INIT);
  if (trust_failure_ != CURLE_OK) return TransferResult::Of(trust_failure_);
  if (!transfer_added_) {
    response_body_.clear();
    write_context_.limit_exceeded = false;
    header_context_.max_age = 0;
    framing_.Reset();
    cut_answer_ = false;
    if (terminate_.load()) return TransferResult::Of(CURLE_ABORTED_BY_CALLBACK);
    if (curl_multi_add_handle(multi_, handle_) != CURLM_OK) {
      return TransferResult::Of(CURLE_FAILED_INIT);
    }
    transfer_added_ = true;
  }
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    bool done = false;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == handle_) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (running == 0) {  // finished without a completion message: nothing to wait for
      result = CURLE_FAILED_INIT;
      break;
    }
    if (terminate_.load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int wait_ms = 1000;
    if (has_deadline_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return TransferResult::Pending();
      wait_ms = static_cast<int>(std::min<int64_t>(wait_ms, left.count()));
    }
    // StopQuery wakes this wait at once.
    if (curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi_, handle_);
  transfer_added_ = false;
  return TransferResult::Of(CheckCompleteness(result));
}

CURLcode CurlHelper::CheckCompleteness(CURLcode result) {
  if (result == CURLE_WRITE_ERROR && framing_.undecodable()) {
    cut_answer_ = true;
    return CURLE_BAD_CONTENT_ENCODING;
  }
  if (result != CURLE_OK) return result;
  switch (framing_.Verdict()) {
    case AnswerCompleteness::kComplete:
      return CURLE_OK;
    case AnswerCompleteness::kUndecodable:
      cut_answer_ = true;
      return CURLE_BAD_CONTENT_ENCODING;
    case AnswerCompleteness::kCutFraming:
    case AnswerCompleteness::kCutStream:
      break;
  }
  cut_answer_ = true;
  return CURLE_PARTIAL_FILE;
}

TransferResult CurlHelper::PerformQuery(const std::shared_ptr<VtConfigure>& configuration) {
  constexpr TransferResult kStopped = TransferResult::Of(CURLE_GOT_NOTHING);
  TransferResult result = Perform();
  if (result.pending()) return result;
  if (terminate_.load()) return kStopped;
  const bool unresolved =
      result.code() == CURLE_COULDNT_RESOLVE_PROXY || result.code() == CURLE_COULDNT_RESOLVE_HOST;
  if (has_deadline_ && result.failed() && (unresolved || IsProxyAuthenticationError())) {
    // A retry may take long: it is left to whoever resumes the transfer.
    has_parked_result_ = true;
    parked_result_ = result.code();
    return TransferResult::Pending();
  }

  if (unresolved) {
    result = TureDNSPerform(result);
    if (terminate_.load()) return kStopped;
  }

  if (result.done()) {
    char* ip = nullptr;
    const CURLcode rc = curl_easy_getinfo(handle_, CURLINFO_PRIMARY_IP, &ip);
    if (rc == CURLE_OK) {
      VT_LOG(logger_, VT_DEBUG, "Connect to {0}", std::string_view(ip ? ip : ""));
    } else {
      VT_LOG(logger_, VT_ERROR,
             "failed to get the IP address of the most recent connection done: {0}",
             static_cast<int>(rc));
    }
    return result;
  }

  if (IsProxyAuthenticationError()) {
    VT_LOG(logger_, VT_WARN, "Proxy authentication required");
    long available = 0;
    const CURLcode rc = curl_easy_getinfo(handle_, CURLINFO_PROXYAUTH_AVAIL, &available);
    if (rc == CURLE_OK) {
      VT_LOG(logger_, VT_DEBUG, "Proxy authentication available: 0x{0}", available);
      long chosen = 0;
      TransferResult last = result;
      if (PickOneProxyAuthentication(available, chosen, last) && configuration) {
        configuration->SetInteger(VTDL_CONFIG_KEY_PROXY_AUTH, static_cast<int32_t>(chosen));
      }
      result = last;
    } else {
      VT_LOG(logger_, VT_ERROR, "failed to get proxy authentication avaiable, code: {0}",
             static_cast<int>(rc));
    }
  }
  if (terminate_.load()) return kStopped;
  return result;
}

TransferResult CurlHelper::TureDNSPerform(TransferResult result) {
  if (!dns_helper_) return result;
  std::wstring address;
  KRDStatus status = KRD_FAIL;
  try {
    // A StopQuery during the resolution ends it too.
    status = dns_helper_->CheckCacheAndResolve(target_host_, 0, 0, &address,
                                               [this] { return terminate_.load(); });
  } catch (const std::exception&) {
    status = KRD_FAIL;
  }
  if (status != KRD_OK || address.empty()) return result;

  const std::wstring entry = target_host_ + L":" + std::to_wstring(target_port_) + L":" + address;
  VT_LOG(logger_, VT_DEBUG, "Set CURL DNS Cache with {0}", entry);
  curl_slist* resolve = curl_slist_append(nullptr, WideToAnsi(entry).c_str());
  if (!resolve) return result;
  curl_easy_setopt(handle_, CURLOPT_RESOLVE, resolve);
  VT_LOG(logger_, VT_DEBUG, "CURL Perform again");
  const TransferResult again = Perform();
  VT_LOG(logger_, VT_DEBUG, "Reset CURL DNS Cache");
  curl_easy_setopt(handle_, CURLOPT_RESOLVE, nullptr);
  curl_slist_free_all(resolve);
  return again;
}

void CurlHelper::GetResponseInfo(HttpResponseInfo& info, std::vector<uint8_t>& body) {
  long code = 0, request_size = 0, header_size = 0, connects = 0;
  curl_off_t upload = 0, download = 0, total = 0, connect = 0, pretransfer = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_getinfo(handle_, CURLINFO_REQUEST_SIZE, &request_size);
  curl_easy_getinfo(handle_, CURLINFO_HEADER_SIZE, &header_size);
  curl_easy_getinfo(handle_, CURLINFO_NUM_CONNECTS, &connects);
  curl_easy_getinfo(handle_, CURLINFO_SIZE_UPLOAD_T, &upload);
  curl_easy_getinfo(handle_, CURLINFO_SIZE_DOWNLOAD_T, &download);
  curl_easy_getinfo(handle_, CURLINFO_TOTAL_TIME_T, &total);
  curl_easy_getinfo(handle_, CURLINFO_CONNECT_TIME_T, &connect);
  curl_easy_getinfo(handle_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  // libcurl's counts are longs: clamped, never wrapped to a negative size.
  const auto clamp = [](long v) {
    return static_cast<int32_t>(std::clamp<long>(v, 0, std::numeric_limits<int32_t>::max()));
  };
  info.http_code = clamp(code);
  info.request_size = clamp(request_size);
  info.header_size = clamp(header_size);
  info.connects = clamp(connects);
  info.size_upload = static_cast<double>(upload);
  info.size_download = static_cast<double>(download);
  info.total_time = static_cast<double>(total) / 1e6;
  info.connect_time = static_cast<double>(connect) / 1e6;
  info.pretransfer_time = static_cast<double>(pretransfer) / 1e6;
  info.max_age = header_context_.max_age;
  // A typical answer is copied, so the connection keeps its buffer for the
  // next one; a large one is handed over whole, and the connection does not
  // keep its memory.
  constexpr size_t kKeptAnswerCapacity = 64 * 1024;
  if (response_body_.size() <= kKeptAnswerCapacity) {
    body.assign(response_body_.begin(), response_body_.end());
    return;
  }
  body = std::move(response_body_);
  response_body_ = std::vector<uint8_t>();
  response_body_.reserve(1024);
}

void CurlHelper::GetConnectCode(int32_t& code) {
  long value = 0;
  curl_easy_getinfo(handle_, CURLINFO_HTTP_CONNECTCODE, &value);
  code = static_cast<int32_t>(value);
}

std::string CurlHelper::GetErrorMessage() const { return std::string(error_buffer_); }

void CurlHelper::StopQuery() {
  // The flag is set before the wake-up, so the woken thread is sure to see it. A wake-up sent just
  // before the poll begins is not lost: libcurl makes the next poll return at once.
  terminate_.store(true);
  std::lock_guard<std::mutex> lock(multi_mutex_);
  if (multi_) curl_multi_wakeup(multi_);
}

}  // namespace corvane::vantor
