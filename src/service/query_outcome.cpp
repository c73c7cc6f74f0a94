#include "service/query_outcome.h"

#include "vantorlib.h"

namespace corvane::vantor {
QueryOutcome MapHostResponse(int32_t http_status, int32_t curl_code) {
  if (curl_code != 0) {
    return {VTDL_NETWORK_ERROR, curl_code + kTransportDetailBase, /*keeps_bucket=*/false};
  }
  return {VTDL_SERVER_ERROR, http_status, /*keeps_bucket=*/false};
}

int32_t MapPoolRefusal(KRDStatus pool_status, bool no_socket) {
  switch (pool_status) {
    case KRD_FULL_ERROR:
      return VTDL_NO_AVAILABLE_RESOURCE;
    case KRD_NO_CACHE_ITEM:
      return no_socket ? VTDL_NO_RESULT_IN_CACHE : VTDL_CLOUD_SCAN_DISABLED;
    default:
      return VTDL_FAIL;
  }
}

int32_t MapKeysStatus(KRDStatus keys_status) {
  switch (keys_status) {
    case KRD_OK:
      return VTDL_OK;
    case KRD_INVALID_PARAMS:
      return VTDL_INVALID_PARAM;
    default:
      return VTDL_FAIL;
  }
}

}  // namespace corvane::vantor
