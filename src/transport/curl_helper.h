// CurlHelper: the library's HTTP client.
//
// One client wraps one libcurl easy handle (run through a private multi
// handle, so another thread can wake and abort a running transfer) and sends
// one query at a time to the cloud service: a POST of the URL, header lines,
// user agent and body its caller composed (RequestComposer), sent as given. A worker thread keeps
// its client for its whole life so the connection to the service stays alive between queries. The
// client also rebuilds its handle after a configured idle period, retries with an address from the
// library's own resolver when libcurl cannot resolve the host or the proxy, and negotiates a single
// proxy authentication method when the proxy refuses the request.
//
// Every answer body is bounded (kMaxAnswerBodySize, after content decoding),
// and redirects are followed at most kMaxRedirects times and only to HTTPS
// (or, for a plain-HTTP URL, to its own scheme and HTTPS).
//
// A transfer counts as done only when the answer arrived whole (see
// AnswerFraming): a cut answer ends with CURLE_PARTIAL_FILE, a corrupt
// compressed one with CURLE_BAD_CONTENT_ENCODING. The CA bundle and the CRL
// reach libcurl as the checked bytes of the handle's TrustedFileCache, never
// as a path; proxies come only from the settings, never from the
// environment, and no TLS key log is written.
//
// A client is used by one thread at a time; only StopQuery may be called from
// another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "common/krd_status.h"
#include "common/thread_annotations.h"
#include "logging/log.h"
#include "transport/answer_framing.h"
#include "transport/curl_callbacks.h"
#include "transport/dns_resolver.h"
#include "transport/http_response_info.h"
#include "transport/tls_context.h"
#include "transport/transfer_result.h"

namespace corvane::vantor {

class VtConfigure;

class CurlHelper : public CommonLogger {
 public:
  static constexpr int32_t kMethodGet = 1;
  static constexpr int32_t kMethodPost = 2;
  static constexpr size_t kErrorBufferSize = 256;
  static constexpr long kMaxRedirects = 5;

  // Stores the logger and the resolver (either may be shared; the resolver
  // may be null: then there is no DNS retry) and calls Initialize.
  CurlHelper(std::shared_ptr<CCNamedLog> logger, const std::shared_ptr<VtConfigure>& configuration,
             std::shared_ptr<DnsResolver> dnsHelper);
  virtual ~CurlHelper();
  CurlHelper(const CurlHelper&) = delete;
  CurlHelper& operator=(const CurlHelper&) = delete;

  // Creates and configures the handle from the configuration. A null
  // configuration behaves as one whose every read fails (presets stay).
  void Initialize(const std::shared_ptr<VtConfigure>& configuration);

  // A text with CR, LF or NUL is never sent: SetUserAgent then sends no user
  // agent and SetHeaders and AppendHeader leave the line out, each with an
  // ERROR line.
  void SetUserAgent(const std::string& text);
  // Replaces the header lines sent with every request by `lines`, in order.
  void SetHeaders(std::span<const std::string> lines);
  void AppendHeader(const std::string& line);

  // Replaces the configured time-out when `milliseconds` is not 0.
  void SetQeuryTimeout(uint32_t milliseconds);
  void SetProxyOpt(const std::shared_ptr<VtConfigure>& configuration);
  void SetSSLOpt(const std::shared_ptr<VtConfigure>& configuration);

  // True when the handle was re-created because the client was idle longer
  // than ForceReconnectPeriod seconds.
  bool CheckForceReconnect(const std::shared_ptr<VtConfigure>& configuration);

  // Sends one query: done when the transfer completed (whatever the HTTP
  // status), else failed with libcurl's code; never pending. `method` is
  // kMethodGet or kMethodPost. `body` may be null; it is not copied and must
  // stay valid until the call returns. `body_header` is a header line of this
  // request alone (the body's encoding), sent after the header lines; empty:
  // none. The configuration receives the negotiated ProxyAuth.
  TransferResult SendQuery(const std::string& url, const void* body, int32_t bodySize,
                           int32_t method, const std::shared_ptr<VtConfigure>& configuration,
                           std::string_view body_header = {});

  // SendQuery that gives the calling thread back when `deadline` passes
  // before the transfer (or what follows it: a DNS retry, a proxy
  // authentication) is done: pending then, the transfer stays in the client
  // and ResumeQuery, on any thread, drives it to its end. The body must stay
  // valid until then. Defined in curl_multi_transfer.cpp.
  TransferResult SendQueryUntil(const std::string& url, const void* body, int32_t bodySize,
                                int32_t method, const std::shared_ptr<VtConfigure>& configuration,
                                std::chrono::steady_clock::time_point deadline,
                                std::string_view body_header = {});
  // Finishes a transfer that SendQueryUntil left pending; SendQuery's result
  // (failed with CURLE_FAILED_INIT when nothing is pending).
  TransferResult ResumeQuery(const std::shared_ptr<VtConfigure>& configuration);

  // After a done transfer: the transfer figures and max-age, and the body
  // (replacing the content of `body`).
  void GetResponseInfo(HttpResponseInfo& info, std::vector<uint8_t>& body);
  // The proxy's status for the CONNECT request of the last transfer.
  void GetConnectCode(int32_t& code);
  // libcurl's description of the last transfer's code.
  std::string GetErrorMessage() const;

  // Aborts a running transfer (it ends within moments with result 52) and
  // makes every later one end the same way. Callable from any thread.
  void StopQuery();

  // Splits "scheme://[user[:password]@]host[:port]..." (host name or
  // bracketed IPv6 literal; see SplitUrl). KRD_OK with host and port set
  // (port from the URL, else 443 for "https" and 80 otherwise); KRD_FAIL
  // when the URL does not parse, host and port untouched.
  static KRDStatus ParseUrl(const std::string& url, std::wstring& host, uint32_t& port);

  // State views, for the owner's diagnostics.
  bool IsProxyInUse() const noexcept { return proxy_in_use_; }
  bool IsVerbose() const noexcept { return verbose_; }
  // EnableHttpBodyCompression is 1: answers may come gzip-encoded, and the
  // client decodes them itself (the request body is its caller's).
  bool IsCompressionEnabled() const noexcept { return compression_enabled_; }
  const std::wstring& TargetHost() const noexcept { return target_host_; }
  uint32_t TargetPort() const noexcept { return target_port_; }

 private:
  void Uninitialize();
  TransferResult PerformQuery(const std::shared_ptr<VtConfigure>& configuration);
  // The retries after the first attempt run without a deadline: they are
  // never pending.
  TransferResult TureDNSPerform(TransferResult result);
  bool IsProxyAuthenticationError();
  bool PickOneProxyAuthentication(long availableMask, long& chosenMethod, TransferResult& result);
  bool TryProxyAuthentication(long method, TransferResult& result);

  // One transfer of the current handle; honours the terminate flag. With a
  // deadline set it may be pending with the handle still in the multi
  // handle; the next call goes on with that transfer (or hands back a parked
  // result).
  TransferResult Perform();
  // Steps after the transfer of SendQuery: headers unlinked, bookkeeping.
  TransferResult FinishQuery(TransferResult result, bool linked);
  bool ParseUrlCached(const std::string& url);
  // Makes the body header node hold `line`; false for no line (empty or
  // refused).
  bool UseBodyHeader(std::string_view line);
  // Links the body header node behind the header lines (on) or unlinks it.
  void LinkBodyHeader(bool on);
  void CopyErrorText(CURLcode code);
  void SetRedirectProtocols(const std::string& url);
  void LogFailureDetail(CURLcode code);
  void SetCaBundleBytes(const std::string& ca_file,
                        const std::shared_ptr<VtConfigure>& configuration);
  void SetCrlBytes(const std::string& crl_file, const std::shared_ptr<VtConfigure>& configuration);
  // CURLE_OK for an answer that arrived whole, else the code that says why
  // not (cut_answer_ set).
  CURLcode CheckCompleteness(CURLcode result);
  void TouchLastActivity();
  static int64_t NowSeconds();

  CURL* handle_ = nullptr;
  // Written only under multi_mutex_, by the thread that owns the helper, which
  // reads it without the lock (so it is not annotated as guarded): the lock
  // keeps it from StopQuery's wake-up on another thread.
  CURLM* multi_ = nullptr;
  Mutex multi_mutex_;
  HeaderCallbackContext header_context_;
  DebugCallbackContext debug_context_;
  std::vector<uint8_t> response_body_;
  WriteCallbackContext write_context_;
  AnswerFraming framing_;
  TlsContextHooks tls_hooks_;
  bool cut_answer_ = false;  // the last transfer's answer was refused as incomplete
  // Trust files: the checked bytes libcurl reads (held while it may), and the
  // failure every transfer reports while a configured file is refused.
  std::shared_ptr<const std::string> ca_bytes_;
  CURLcode trust_failure_ = CURLE_OK;
  std::string redirect_protocols_;  // the value set on the handle; empty: none yet
  curl_slist* headers_ = nullptr;
  curl_slist* body_header_ = nullptr;  // one node, linked behind headers_ per request
  char error_buffer_[kErrorBufferSize] = {};
  std::shared_ptr<DnsResolver> dns_helper_;
  uint32_t force_reconnect_period_ = 0;
  int64_t last_activity_ = 0;
  std::atomic<bool> terminate_{false};
  bool proxy_in_use_ = false;
  bool verbose_ = false;
  std::wstring target_host_;
  uint32_t target_port_ = 0;
  std::string user_agent_;
  bool compression_enabled_ = false;
  bool post_fields_set_ = false;
  // A transfer that may hand the calling thread back (SendQueryUntil).
  std::chrono::steady_clock::time_point deadline_{};
  bool has_deadline_ = false;
  bool transfer_added_ = false;     // handle_ is in multi_, its transfer unfinished
  bool has_parked_result_ = false;  // a finished transfer's result, left for ResumeQuery
  CURLcode parked_result_ = CURLE_OK;
  bool pending_linked_ = false;  // the pending transfer's body header is linked
  // The authority part ("scheme://host:port") of the last parsed URL, with
  // the outcome, so a run of queries to one service parses once.
  std::string parsed_prefix_;
  KRDStatus parsed_rc_ = KRD_FAIL;
  std::wstring parsed_host_;
  uint32_t parsed_port_ = 0;
};

}  // namespace corvane::vantor
