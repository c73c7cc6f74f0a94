// The question that travels from the service object through the bucket pool
// to a worker, and the answer record a bucket (or a cache hit) carries back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::vantor {

// The bucket ID that names no bucket (all ones): what a ticket holding none
// and a result record without a body carry, and what a search or lookup that
// finds no bucket returns.
inline constexpr uint64_t kNoBucket = ~uint64_t{0};

struct QUERY_INFO {
  std::string uri;            // URL path from the key processor; key of both caches
  std::vector<uint8_t> body;  // the caller's request bytes
  int32_t body_size = 0;      // length of body as the caller gave it
  std::string engine_name;    // from the key structure; goes into the user agent
  // The key structure's engine name while the question is being formed, in
  // place of `engine_name`: copied only when the question is to be sent
  // (valid during the call that formed it).
  std::string_view engine_name_input;
  // The caller's request bytes while the question is being formed, in place
  // of `body`: they are copied only when the question is to be sent (valid
  // during the call that formed it).
  std::span<const uint8_t> input;
};

struct BucketResult {
  int32_t curl_code = -1;   // libcurl result; 0 = transfer completed; -1 = none recorded
  int32_t status_code = 0;  // HTTP status; 0 = none received
  std::string error_text;   // transport error text

  void Reset() {
    curl_code = -1;
    status_code = 0;
    error_text.clear();
  }
};

// A view of a bucket's answer for one of its holders: whether it is usable,
// the body (null when empty) and the transport result.
struct BucketAnswer {
  bool usable = false;
  const uint8_t* body = nullptr;
  int32_t body_size = 0;
  const BucketResult* result = nullptr;
};

// What a result-cache hit hands back: the stored body with code 0, status 200.
struct QueryResponse {
  std::vector<uint8_t> body;
  BucketResult result;
};

}  // namespace corvane::vantor
