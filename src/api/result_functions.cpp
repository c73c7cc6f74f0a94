// Exported getters of result records and their release.
//
// The integers and texts of a result stay readable after its service handle
// is gone (the getters then still deliver the value but report
// VTDL_INVALID_PARAM); the body is handed out only while the handle exists.
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "api/api_log.h"
#include "api/result_record.h"
#include "registry/global_object_accessor.h"
#include "service/vtd.h"
#include "vantorlib.h"

using corvane::vantor::CCNamedLog;
using corvane::vantor::GlobalNamedLog;
using corvane::vantor::GlobalObjectAccessor;
using corvane::vantor::VT_ERROR;

namespace {

using VTDRef = corvane::vantor::CGlobalObjectAccessor::VTDRef;

// The result's service object for the scope of the call (none for id 0).
VTDRef ResultHandle(const vtResultStruct* result) {
  return GlobalObjectAccessor().FindVTD(
      result->handle_id == 0 ? 0 : static_cast<uint32_t>(result->handle_id));
}

// The handle checks that follow the delivery of a value, logged as `function`.
int32_t CheckResultHandle(const vtResultStruct* result, bool exists, const CCNamedLog& logger,
                          const char* function) {
  if (result->handle_id == 0) {
    VT_API_LOG(logger, VT_ERROR, function, "Handle id of vtResultStruct is null");
    return VTDL_INVALID_PARAM;
  }
  if (!exists) {
    VT_API_LOG(logger, VT_ERROR, function, "Handle object of id={0} does not exist",
               result->handle_id);
    return VTDL_INVALID_PARAM;
  }
  return VTDL_OK;
}

// The handle's own log when the handle exists, else the process-wide one.
const CCNamedLog& ResultLogger(const VTDRef& vtd) {
  if (vtd && vtd->Logger()) return *vtd->Logger();
  return *GlobalNamedLog();
}

}  // namespace

extern "C" {

VTDL_EXPORT int32_t VTDL_CALL vtGetResultBlob(const vtResultStruct* result, const uint8_t** body,
                                              int32_t* length) {
  if (result == nullptr || body == nullptr || length == nullptr) return VTDL_INVALID_PARAM;
  try {
    // Only whether the handle exists matters here: no object is looked up.
    const bool exists = result->handle_id != 0 &&
                        GlobalObjectAccessor().IsLive(static_cast<uint32_t>(result->handle_id));
    if (!exists) return CheckResultHandle(result, exists, *GlobalNamedLog(), "vtGetResultBlob");
    *body = result->body;
    *length = result->body != nullptr ? result->body_size : 0;
    return VTDL_OK;
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtGetResultInteger(const vtResultStruct* result, int32_t key,
                                                 int32_t* value) {
  if (result == nullptr || value == nullptr) return VTDL_INVALID_PARAM;
  try {
    const auto vtd = ResultHandle(result);
    const auto& logger = ResultLogger(vtd);
    int32_t field = 0;
    switch (key) {
      case VTDL_RESULT_KEY_RETURN_CODE:
        field = result->return_code;
        break;
      case VTDL_RESULT_KEY_CURL_ERROR_CODE:
        field = result->curl_error_code;
        break;
      case VTDL_RESULT_KEY_HTTP_RETURN_CODE:
        field = result->http_return_code;
        break;
      case VTDL_RESULT_KEY_DETAIL_CODE:
        field = result->detail_code;
        break;
      default:
        VT_API_LOG(logger, VT_ERROR, "vtGetResultInteger", "Invalid key");
        return VTDL_NOT_FOUND;
    }
    *value = field;
    return CheckResultHandle(result, static_cast<bool>(vtd), logger, "vtGetResultInteger");
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtGetResultString(const vtResultStruct* result, int32_t key,
                                                char* buffer, size_t buffer_size) {
  if (result == nullptr || buffer == nullptr || buffer_size == 0) return VTDL_INVALID_PARAM;
  try {
    const auto vtd = ResultHandle(result);
    const auto& logger = ResultLogger(vtd);
    const char* field = nullptr;
    size_t capacity = 0;
    switch (key) {
      case VTDL_RESULT_KEY_RETURN_CODE_NAME:
        field = result->return_code_name;
        capacity = sizeof(result->return_code_name);
        break;
      case VTDL_RESULT_KEY_ERROR_STRING:
        field = result->error_string;
        capacity = sizeof(result->error_string);
        break;
      default:
        VT_API_LOG(logger, VT_ERROR, "vtGetResultString", "Invalid key");
        return VTDL_NOT_FOUND;
    }
    // The member is terminated by whoever filled it; never read past it.
    const size_t length = strnlen(field, capacity - 1);
    if (buffer_size < length + 1) {
      VT_API_LOG(logger, VT_ERROR, "vtGetResultString", "Buffer too small, {0} < {1}", buffer_size,
                 length + 1);
      return VTDL_INVALID_PARAM;
    }
    std::memcpy(buffer, field, length);
    buffer[length] = '\0';
    return CheckResultHandle(result, static_cast<bool>(vtd), logger, "vtGetResultString");
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtDeleteResult(vtResultStruct* result) {
  if (result == nullptr) return VTDL_INVALID_PARAM;
  if (corvane::vantor::IsReleasedResultRecord(result) ||
      corvane::vantor::IsKeptResultRecord(result)) {
    // Deleted already (and kept by a thread): its bucket must not be given
    // back twice, nor the record kept twice.
    try {
      VT_API_LOG(GlobalNamedLog(), VT_ERROR, "vtDeleteResult", "The result was deleted already");
    } catch (...) {
    }
    return VTDL_INVALID_PARAM;
  }
  corvane::vantor::ResultRecordPtr record(result);
  try {
    if (const auto vtd = ResultHandle(result)) (void)vtd->FreeBucket(result->bucket_id);
  } catch (...) {
  }
  return VTDL_OK;
}

}  // extern "C"
