// Transfer figures of one completed HTTP query, and the answer's max-age.
#pragma once

#include <cstdint>

namespace corvane::vantor {

struct HttpResponseInfo {
  int32_t http_code = 0;        // CURLINFO_RESPONSE_CODE
  int32_t request_size = 0;     // CURLINFO_REQUEST_SIZE: request header bytes sent
  int32_t header_size = 0;      // CURLINFO_HEADER_SIZE: response header bytes received
  int32_t connects = 0;         // CURLINFO_NUM_CONNECTS: new connections for this transfer
  double size_upload = 0;       // body bytes sent
  double size_download = 0;     // body bytes received
  double total_time = 0;        // seconds
  double connect_time = 0;      // seconds
  double pretransfer_time = 0;  // seconds
  int64_t max_age = 0;          // "cache-control: max-age=" of the answer; 0 when none

  void Reset() { *this = HttpResponseInfo(); }
};

}  // namespace corvane::vantor
