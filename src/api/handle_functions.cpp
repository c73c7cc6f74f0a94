// Exported functions on a service handle: creation, deletion, start, stop,
// reload, configuration and the server status probe.
#include <exception>
#include <string>

#include "api/api_log.h"
#include "api/handle_lookup.h"
#include "common/wide_text.h"
#include "config/vt_configure.h"
#include "platform/process_info.h"
#include "registry/global_object_accessor.h"
#include "service/vtd.h"
#include "vantorlib.h"

using corvane::vantor::GlobalObjectAccessor;
using corvane::vantor::LookUpHandle;
using corvane::vantor::VTD;

namespace {

// Error numbers of the bounded copy in vtGetConfigString.
constexpr int kCopyInvalidArgument = 22;
// Only the log line carries this number; the caller of vtGetConfigString gets VTDL_FAIL for a cut
// copy.
constexpr int kCopyTruncated = 80;

}  // namespace

extern "C" {

VTDL_EXPORT int32_t VTDL_CALL vtCreateHandle(int32_t engine_type, uint32_t operation_type,
                                             uint64_t* handle) {
  try {
    const corvane::vantor::KRDStatus init =
        GlobalObjectAccessor().Initialize(corvane::vantor::OwnModuleHandle());
    if (init != corvane::vantor::KRD_OK) return VTDL_GLOBAL_INIT_FAIL;
  } catch (...) {
    return VTDL_GLOBAL_INIT_FAIL;
  }
  if (handle == nullptr || operation_type < VTDL_QUERY || operation_type > VTDL_NO_SOCKET) {
    return VTDL_INVALID_PARAM;
  }
  try {
    uint32_t id = 0;
    const int32_t status = GlobalObjectAccessor().CreateVTDHandle(engine_type, operation_type, &id);
    if (status == VTDL_OK) *handle = id;
    return status;
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtDeleteHandle(uint64_t handle) {
  if (handle == 0) return VTDL_INVALID_PARAM;
  try {
    return GlobalObjectAccessor().RemoveVTDHandle(static_cast<uint32_t>(handle));
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtStartService(uint64_t handle) {
  if (handle == 0) return VTDL_INVALID_PARAM;
  try {
    int32_t status = VTDL_INVALID_PARAM;
    const auto vtd = LookUpHandle(handle, "vtStartService", &status);
    return vtd ? vtd->Initialize() : status;
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtAsyncStopService(uint64_t handle) {
  if (handle == 0) return VTDL_INVALID_PARAM;
  try {
    int32_t status = VTDL_INVALID_PARAM;
    const auto vtd = LookUpHandle(handle, "vtAsyncStopService", &status);
    return vtd ? vtd->SetStopEvent() : status;
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtReloadService(uint64_t handle) {
  if (handle == 0) return VTDL_INVALID_PARAM;
  try {
    int32_t status = VTDL_INVALID_PARAM;
    const auto vtd = LookUpHandle(handle, "vtReloadService", &status);
    return vtd ? vtd->RefreshConfig() : status;
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtSetConfigInteger(uint64_t handle, uint32_t key, int32_t value) {
  if (handle == 0) return VTDL_INVALID_PARAM;
  try {
    int32_t status = VTDL_INVALID_PARAM;
    const auto vtd = LookUpHandle(handle, "vtSetConfigInteger", &status);
    if (!vtd) return status;
    return vtd->Config()->SetInteger(static_cast<int32_t>(key), value);
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtGetConfigInteger(uint64_t handle, uint32_t key, int32_t* value) {
  if (handle == 0 || value == nullptr) return VTDL_INVALID_PARAM;
  try {
    int32_t status = VTDL_INVALID_PARAM;
    const auto vtd = LookUpHandle(handle, "vtGetConfigInteger", &status);
    if (!vtd) return status;
    return vtd->Config()->GetInteger(static_cast<int32_t>(key), value);
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtSetConfigString(uint64_t handle, uint32_t key,
                                                const wchar_t* value) {
  if (handle == 0 || value == nullptr) return VTDL_INVALID_PARAM;
  try {
    int32_t status = VTDL_INVALID_PARAM;
    const auto vtd = LookUpHandle(handle, "vtSetConfigString", &status);
    if (!vtd) return status;
    return vtd->Config()->SetString(static_cast<int32_t>(key), std::wstring(value));
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtGetConfigString(uint64_t handle, uint32_t key, wchar_t* buffer,
                                                size_t buffer_len) {
  if (handle == 0 || buffer == nullptr) return VTDL_INVALID_PARAM;
  try {
    int32_t status = VTDL_INVALID_PARAM;
    const auto vtd = LookUpHandle(handle, "vtGetConfigString", &status);
    if (!vtd) return status;
    std::wstring text;
    status = vtd->Config()->GetString(static_cast<int32_t>(key), &text);
    if (status != VTDL_OK) return status;

    // Copy with truncation: at most buffer_len - 1 characters and a null,
    // never half of a surrogate pair.
    int copy_error = 0;
    if (buffer_len == 0) {
      copy_error = kCopyInvalidArgument;
    } else {
      const size_t count = text.size() < buffer_len
                               ? text.size()
                               : corvane::vantor::WholeCharacterPrefix(text, buffer_len - 1);
      text.copy(buffer, count);
      buffer[count] = L'\0';
      if (count < text.size()) copy_error = kCopyTruncated;
    }
    if (copy_error != 0) {
      VT_API_LOG(vtd->Logger(), corvane::vantor::VT_WARN, "vtGetConfigString",
                 "Copy string to output buffer failed, rc={0}!", copy_error);
      return VTDL_FAIL;
    }
    return VTDL_OK;
  } catch (...) {
    return VTDL_FAIL;
  }
}

VTDL_EXPORT int32_t VTDL_CALL vtChkServerStatus(uint64_t handle, uint32_t timeout_ms,
                                                int32_t* http_status, double* total_time) {
  if (handle == 0) return VTDL_INVALID_PARAM;
  try {
    int32_t status = VTDL_INVALID_PARAM;
    const auto vtd = LookUpHandle(handle, "vtChkServerStatus", &status);
    return vtd ? vtd->ChkServerStatus(timeout_ms, http_status, total_time) : status;
  } catch (...) {
    return VTDL_FAIL;
  }
}

}  // extern "C"
