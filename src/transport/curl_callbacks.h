// libcurl callbacks of the HTTP client: response headers (max-age and the
// service's own "X-" headers), the response body, libcurl's verbose text and
// the transfer-progress hook that lets another thread abort a transfer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "logging/log.h"
#include "transport/answer_framing.h"
#include "transport/header_text.h"

namespace corvane::vantor {

// Handed to CurlHeaderCallback; filled by the client before every transfer.
struct HeaderCallbackContext {
  bool verbose = false;
  const CCNamedLog* logger = nullptr;  // the client's (null: no lines)
  int64_t max_age = 0;                 // value of a "cache-control: max-age=" header; 0 when none
  AnswerFraming* framing = nullptr;    // when set, sees every header line
};

// Handed to CurlDebugCallback. Besides the logger it carries texts that must
// never reach the log (the proxy password); they are masked wherever they
// appear, as is the value of any authorization header line.
struct DebugCallbackContext {
  const CCNamedLog* logger = nullptr;  // the client's (null: no lines)
  std::vector<std::string> secrets;
};

// The largest answer body the client takes, counted after content decoding
// (a gzip answer is measured inflated): 64 MiB. A transfer whose body would
// pass it is aborted from the write callback, so libcurl ends it with
// CURLE_WRITE_ERROR (23); nothing of it is kept.
inline constexpr size_t kMaxAnswerBodySize = size_t{64} << 20;

// Handed to CurlWriteCallback; filled by the client before every transfer.
struct WriteCallbackContext {
  std::vector<uint8_t>* body = nullptr;
  size_t limit = kMaxAnswerBodySize;
  bool limit_exceeded = false;       // set when a write was refused for the limit
  AnswerFraming* framing = nullptr;  // when set, decodes a compressed body first
};

// CURLOPT_HEADERFUNCTION. Always consumes the whole line.
size_t CurlHeaderCallback(char* data, size_t size, size_t count, void* context);

// CURLOPT_WRITEFUNCTION with a WriteCallbackContext: appends to its body
// (decoded by the framing when the answer is compressed).
// A piece that would take the body past the limit is refused (the answer 0
// makes libcurl abort the transfer), the body is emptied and the context
// marks the limit as exceeded. The body's capacity never passes the limit.
// Bytes the framing cannot decode are refused the same way (the framing
// then says so).
size_t CurlWriteCallback(char* data, size_t size, size_t count, void* context);

// CURLOPT_DEBUGFUNCTION with a DebugCallbackContext. Logs libcurl's
// informational text at DEBUG as "[CURL_LOG] ..."; header and data traffic is
// never logged. Always returns 0.
int CurlDebugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* context);

// CURLOPT_XFERINFOFUNCTION with a std::atomic<bool> terminate flag as data:
// a non-zero answer (flag set) makes libcurl abort the transfer.
int CurlXferInfoCallback(void* terminate_flag, curl_off_t dltotal, curl_off_t dlnow,
                         curl_off_t ultotal, curl_off_t ulnow);

}  // namespace corvane::vantor
