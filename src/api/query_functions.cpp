// Exported functions that ask questions and compose no-socket requests and
// results.
#include <exception>
#include <memory>

#include "api/api_log.h"
#include "api/handle_lookup.h"
#include "api/result_record.h"
#include "service/vtd.h"
#include "vantorlib.h"

using corvane::vantor::CheckQueryRecord;
using corvane::vantor::FinishResultRecord;
using corvane::vantor::GlobalNamedLog;
using corvane::vantor::NewResultRecord;

extern "C" {

VTDL_EXPORT int32_t VTDL_CALL vtQuery(const vtQueryStruct* para, const void* keys,
                                      const uint8_t* input, uint32_t input_size,
                                      vtResultStruct** result_handle) {
  try {
    if (result_handle == nullptr || *result_handle != nullptr) {
      VT_API_LOG(GlobalNamedLog(), corvane::vantor::VT_ERROR, "vtQuery",
                 "Invalid parameter: result_handle");
      return VTDL_INVALID_PARAM;
    }
    int32_t status = VTDL_INVALID_PARAM;
    const auto vtd = CheckQueryRecord(para, "vtQuery", &status);
    auto record = NewResultRecord();
    if (status == VTDL_OK) {
      try {
        status = vtd->Query(keys, input, input_size, record.get());
      } catch (...) {
        status = VTDL_FAIL;
      }
      record->handle_id = para->handle_id;
    }
    // Nothing is handed out when the host has to ask the server itself.
    if (status == VTDL_NO_RESULT_IN_CACHE) return status;
    FinishResultRecord(record.get(), status);
    *result_handle = record.release();
    return status;
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtComposeResultHandle(const vtQueryStruct* para,
                                                    const vtHTTPResponseInfo* response,
                                                    vtResultStruct** result_handle) {
  try {
    if (result_handle == nullptr || *result_handle != nullptr) {
      VT_API_LOG(GlobalNamedLog(), corvane::vantor::VT_ERROR, "vtComposeResultHandle",
                 "Invalid parameter: result_handle");
      return VTDL_INVALID_PARAM;
    }
    int32_t status = VTDL_INVALID_PARAM;
    const auto vtd = CheckQueryRecord(para, "vtComposeResultHandle", &status);
    auto record = NewResultRecord();
    if (status == VTDL_OK) {
      try {
        status = vtd->ComposeResultHandle(response, record.get());
      } catch (...) {
        status = VTDL_FAIL;
      }
      record->handle_id = para->handle_id;
    }
    FinishResultRecord(record.get(), status);
    *result_handle = record.release();
    return status;
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtComposeHTTPRequestInfo(const vtQueryStruct* para, const void* keys,
                                                       const uint8_t* input, uint32_t input_size,
                                                       vtHTTPRequestInfo** composed_request_info) {
  try {
    if (composed_request_info == nullptr || *composed_request_info != nullptr) {
      VT_API_LOG(GlobalNamedLog(), corvane::vantor::VT_ERROR, "vtComposeHTTPRequestInfo",
                 "Invalid parameter: composed_request_info");
      return VTDL_INVALID_PARAM;
    }
    int32_t check = VTDL_INVALID_PARAM;
    const auto vtd = CheckQueryRecord(para, "vtComposeHTTPRequestInfo", &check);
    if (check != VTDL_OK) return check;

    vtHTTPRequestInfo* info = corvane::vantor::NewRequestInfo();
    if (info == nullptr) return VTDL_FAIL;
    *composed_request_info = info;
    int32_t status = VTDL_FAIL;
    try {
      status = vtd->ComposeHTTPRequestInfo(keys, input, input_size, info);
    } catch (...) {
      status = VTDL_FAIL;
    }
    if (status != VTDL_OK) {
      corvane::vantor::FreeRequestInfo(info);
      *composed_request_info = nullptr;
    }
    return status;
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtReleaseRequestInfo(vtHTTPRequestInfo** composed_request_info) {
  if (composed_request_info == nullptr || *composed_request_info == nullptr) {
    try {
      VT_API_LOG(GlobalNamedLog(), corvane::vantor::VT_ERROR, "vtReleaseRequestInfo",
                 "Invalid parameter: composed_request_info");
    } catch (...) {
    }
    return VTDL_INVALID_PARAM;
  }
  corvane::vantor::FreeRequestInfo(*composed_request_info);
  *composed_request_info = nullptr;
  return VTDL_OK;
}

}  // extern "C"
