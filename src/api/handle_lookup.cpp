#include "api/handle_lookup.h"

#include "api/api_log.h"
#include "registry/global_object_accessor.h"
#include "service/vtd.h"

namespace corvane::vantor {

std::shared_ptr<VTD> LookUpHandle(uint64_t handle, const char* function) {
  std::shared_ptr<VTD> vtd = GlobalObjectAccessor().GetVTDHandle(static_cast<uint32_t>(handle));
  if (!vtd) VT_API_LOG(GlobalNamedLog(), VT_ERROR, function, "Invalid handle id {0}", handle);
  return vtd;
}

int32_t CheckQueryRecord(const vtQueryStruct* para, const char* function,
                         std::shared_ptr<VTD>* vtd) {
  if (para == nullptr || para->handle_id == 0) {
    VT_API_LOG(GlobalNamedLog(), VT_ERROR, function, "Invalid parameter: para");
    return VTDL_INVALID_PARAM;
  }
  if (para->struct_version != VTDL_QUERY_STRUCT_VERSION) {
    VT_API_LOG(GlobalNamedLog(), VT_WARN, function, "{0} is a invalid vtQueryStruct struct version!",
               para->struct_version);
    return VTDL_INVALID_PARAM;
  }
  *vtd = LookUpHandle(para->handle_id, function);
  return *vtd ? VTDL_OK : VTDL_INVALID_PARAM;
}

}  // namespace corvane::vantor
