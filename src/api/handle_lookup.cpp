#include "api/handle_lookup.h"

#include "api/api_log.h"
#include "service/vtd.h"

namespace corvane::vantor {

namespace {
// LookUpHandle, setting `*status` to VTDL_OK when the object is found. One
// named result on every path, so it is built in the caller's place.
VTDRef LookUpHandleFor(uint64_t handle, const char* function, int32_t* status) {
  VTDRef vtd = GlobalObjectAccessor().FindVTD(static_cast<uint32_t>(handle));
  if (vtd) {
    *status = VTDL_OK;
  } else if (GlobalObjectAccessor().IsInherited(static_cast<uint32_t>(handle))) {
    VT_API_LOG(GlobalNamedLog(), VT_ERROR, function, "Handle id {0} belongs to the parent process",
               handle);
    *status = VTDL_SERVICE_STOPPED;
  } else {
    VT_API_LOG(GlobalNamedLog(), VT_ERROR, function, "Invalid handle id {0}", handle);
    *status = VTDL_INVALID_PARAM;
  }
  return vtd;
}
}  // namespace

VTDRef LookUpHandle(uint64_t handle, const char* function, int32_t* status) {
  return LookUpHandleFor(handle, function, status);
}

VTDRef CheckQueryRecord(const vtQueryStruct* para, const char* function, int32_t* status) {
  *status = VTDL_INVALID_PARAM;
  if (para == nullptr || para->handle_id == 0) {
    VT_API_LOG(GlobalNamedLog(), VT_ERROR, function, "Invalid parameter: para");
    return GlobalObjectAccessor().FindVTD(0);
  }
  if (para->struct_version != VTDL_QUERY_STRUCT_VERSION) {
    VT_API_LOG(GlobalNamedLog(), VT_WARN, function,
               "{0} is a invalid vtQueryStruct struct version!", para->struct_version);
    return GlobalObjectAccessor().FindVTD(0);
  }
  return LookUpHandleFor(para->handle_id, function, status);
}

}  // namespace corvane::vantor
