// VtdOperation: what a service object does for the operation type it was
// created for. Private to the service layer.
//
// VTD holds exactly one, chosen when the object is made: a QueryService
// (VTDL_QUERY), a NoSocketService (VTDL_NO_SOCKET) or a ServerProbe
// (VTDL_CHK_SVR_STATUS). Each call of VTD goes to it unchanged and returns
// its public status (a VTDL_ code). A call the operation type does not serve
// is refused here: VTDL_INVALID_PARAM with an ERROR line that names the
// operation types that serve it.
#pragma once

#include <cstdint>

#include "vantorlib.h"

namespace corvane::vantor {

class CCNamedLog;

class VtdOperation {
 public:
  virtual ~VtdOperation();
  VtdOperation(const VtdOperation&) = delete;
  VtdOperation& operator=(const VtdOperation&) = delete;

  // The lifecycle: vtStartService, vtAsyncStopService, vtReloadService, and
  // the full stop of vtDeleteHandle (also run when the object goes).
  virtual int32_t Initialize() = 0;
  virtual int32_t SetStopEvent() = 0;
  virtual int32_t RefreshConfig() = 0;
  virtual int32_t Deinitialize() = 0;

  // Query and no-socket handles.
  virtual int32_t Query(const void* keys, const uint8_t* input, uint32_t input_size,
                        vtResultStruct* result);
  virtual int32_t FreeBucket(uint64_t bucket_id);
  // No-socket handles.
  virtual int32_t ComposeHTTPRequestInfo(const void* keys, const uint8_t* input,
                                         uint32_t input_size, vtHTTPRequestInfo* info);
  virtual int32_t ComposeResultHandle(const vtHTTPResponseInfo* response, vtResultStruct* result);
  // Server probe handles.
  virtual int32_t ChkServerStatus(uint32_t timeout_ms, int32_t* http_status, double* total_time);

 protected:
  // `logger` writes the refusals; the object that owns both outlives this one.
  explicit VtdOperation(const CCNamedLog& logger) : logger_(logger) {}

 private:
  const CCNamedLog& logger_;
};

}  // namespace corvane::vantor
