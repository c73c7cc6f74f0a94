/*
 * Resolves handles and query records to service objects, logging refusals to the process-wide log.
 */
#include "api/handle_lookup.h"

#include "api/api_log.h"
#include "service/vtd.h"

namespace corvane::vantor {

VTDRef LookUpHandle(uint64_t handle, const char* function) {
  VTDRef vtd = GlobalObjectAccessor().FindVTD(static_cast<uint32_t>(handle));
  // The log shows all 64 bits of the handle, although the search used the low 32.
  if (!vtd) VT_API_LOG(GlobalNamedLog(), VT_ERROR, function, "Invalid handle id {0}", handle);
  return vtd;
}

VTDRef CheckQueryRecord(const vtQueryStruct* para, const char* function, int32_t* status) {
  *status = VTDL_INVALID_PARAM;
  if (para == nullptr || para->handle_id == 0) {
    VT_API_LOG(GlobalNamedLog(), VT_ERROR, function, "Invalid parameter: para");
    // Id 0 belongs to no object, so this lookup supplies the empty reference to return.
    return GlobalObjectAccessor().FindVTD(0);
  }
  if (para->struct_version != VTDL_QUERY_STRUCT_VERSION) {
    VT_API_LOG(GlobalNamedLog(), VT_WARN, function,
               "{0} is a invalid vtQueryStruct struct version!", para->struct_version);
    return GlobalObjectAccessor().FindVTD(0);
  }
  VTDRef vtd = LookUpHandle(para->handle_id, function);
  if (vtd) *status = VTDL_OK;
  return vtd;
}

}  // namespace corvane::vantor
