#include "service/vtd_operation.h"

#include "logging/log.h"

namespace corvane::vantor {

VtdOperation::~VtdOperation() = default;

int32_t VtdOperation::Query(const void*, const uint8_t*, uint32_t, vtResultStruct*) {
  VT_LOG(logger_, VT_ERROR, "Operation type != VTDL_QUERY or VTDL_NO_SOCKET");
  return VTDL_INVALID_PARAM;
}

int32_t VtdOperation::FreeBucket(uint64_t) {
  VT_LOG(logger_, VT_ERROR, "Operation type != VTDL_QUERY or VTDL_NO_SOCKET");
  return VTDL_INVALID_PARAM;
}

int32_t VtdOperation::ComposeHTTPRequestInfo(const void*, const uint8_t*, uint32_t,
                                             vtHTTPRequestInfo*) {
  VT_LOG(logger_, VT_ERROR, "Operation type != VTDL_NO_SOCKET");
  return VTDL_INVALID_PARAM;
}

int32_t VtdOperation::ComposeResultHandle(const vtHTTPResponseInfo*, vtResultStruct*) {
  VT_LOG(logger_, VT_ERROR, "Operation type != VTDL_NO_SOCKET");
  return VTDL_INVALID_PARAM;
}

int32_t VtdOperation::ChkServerStatus(uint32_t, int32_t*, double*) {
  VT_LOG(logger_, VT_ERROR, "Operation type != VTDL_CHK_SVR_STATUS");
  return VTDL_INVALID_PARAM;
}

}  // namespace corvane::vantor
