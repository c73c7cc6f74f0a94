// What the host is told about a question: the status vtQuery (or
// vtComposeResultHandle) returns and the detail code of its result record,
// from the key processor's judgement, the pool's answer, the HTTP status
// and the libcurl code.
#pragma once

#include <cstdint>

#include "common/krd_status.h"
#include "common/query_types.h"
#include "vantorlib.h"

namespace corvane::vantor {

// A transfer that failed in libcurl reports this plus the libcurl code as its
// detail code, so it never reads as an HTTP status.
inline constexpr int32_t kTransportDetailBase = 10000;

struct QueryOutcome {
  int32_t status;       // a VTDL_ code
  int32_t detail_code;  // vtResultStruct::detail_code
  // The result record keeps the bucket (and its body) until the host frees
  // it; otherwise the bucket is given back at once.
  bool keeps_bucket;

  friend bool operator==(const QueryOutcome&, const QueryOutcome&) = default;
};

// A bucket's answer once the wait for it has ended: `has_result` when the
// bucket holds a usable body. An HTTP 200 answer is a success; any other HTTP
// status is a server error with that status as detail code. Without a usable
// body the transfer failed: a libcurl timeout (28) is a timeout, anything
// else a network error.
// Inline: it runs on every cache hit, where a call returning the outcome
// through memory costs more than the mapping.
inline QueryOutcome MapQueryOutcome(const BucketResult& answer, bool has_result) {
  constexpr int32_t kHttpOk = 200;
  constexpr int32_t kCurlOperationTimedOut = 28;  // CURLE_OPERATION_TIMEDOUT
  if (!has_result) {
    const int32_t status =
        answer.curl_code == kCurlOperationTimedOut ? VTDL_TIMEOUT : VTDL_NETWORK_ERROR;
    return {status, answer.curl_code + kTransportDetailBase, /*keeps_bucket=*/false};
  }
  if (answer.status_code == kHttpOk) return {VTDL_OK, 0, /*keeps_bucket=*/true};
  return {VTDL_SERVER_ERROR, answer.status_code, /*keeps_bucket=*/true};
}

// A response the host fetched itself that is not a success (HTTP 200 with
// libcurl code 0): a libcurl failure is a network error, otherwise the HTTP
// status makes it a server error. Nothing is stored in a bucket.
QueryOutcome MapHostResponse(int32_t http_status, int32_t curl_code);

// The status for a question the pool gave no bucket to wait on: none free,
// nothing in the cache (a no-socket handle asks the cache only; a query
// handle with cloud scan off likewise), or a status the pool should not
// answer with.
int32_t MapPoolRefusal(KRDStatus pool_status, bool no_socket);

// The status for a question as its key processor judged it: keys it refused
// are an invalid parameter; any other failure (an engine type without a
// processor, a failure while composing) is a failure.
int32_t MapKeysStatus(KRDStatus keys_status);

}  // namespace corvane::vantor
