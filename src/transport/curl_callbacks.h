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

namespace corvane::vantor {

// Handed to CurlHeaderCallback; filled by the client before every transfer.
struct HeaderCallbackContext {
  bool verbose = false;
  std::shared_ptr<CCNamedLog> logger;
  int64_t max_age = 0;  // value of a "cache-control: max-age=" header; 0 when none
};

// Handed to CurlDebugCallback. Besides the logger it carries texts that must
// never reach the log (the proxy password); they are masked wherever they
// appear, as is the value of any authorization header line.
struct DebugCallbackContext {
  std::shared_ptr<CCNamedLog> logger;
  std::vector<std::string> secrets;
};

// CURLOPT_HEADERFUNCTION. Always consumes the whole line.
size_t CurlHeaderCallback(char* data, size_t size, size_t count, void* context);

// CURLOPT_WRITEFUNCTION: appends to the std::vector<uint8_t> given as data.
size_t CurlWriteCallback(char* data, size_t size, size_t count, void* body);

// CURLOPT_DEBUGFUNCTION with a DebugCallbackContext. Logs libcurl's
// informational text at DEBUG as "[CURL_LOG] ..."; header and data traffic is
// never logged. Always returns 0.
int CurlDebugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* context);

// CURLOPT_XFERINFOFUNCTION with a std::atomic<bool> terminate flag as data:
// a non-zero answer (flag set) makes libcurl abort the transfer.
int CurlXferInfoCallback(void* terminate_flag, curl_off_t dltotal, curl_off_t dlnow,
                         curl_off_t ultotal, curl_off_t ulnow);

// True when `line` is a "cache-control: max-age=..." line (prefix compared
// without regard to case, something after it); `*max_age` is then the number
// read like atoi (blanks, sign, digits; none gives 0), clamped to the signed
// 32-bit range.
bool ParseMaxAgeHeader(std::string_view line, int64_t* max_age);

// `text` with every secret replaced by "****" and the value of every
// "...Authorization:" line masked the same way.
std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace corvane::vantor
