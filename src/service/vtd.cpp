// Stand-in service object until the real one is linked in: it keeps its
// configuration and named log, and every operation reports that it is not
// implemented.
#include "service/vtd.h"

#include "config/vt_configure.h"
#include "logging/log.h"

namespace corvane::vantor {

struct VTD::Impl {
  std::shared_ptr<CCNamedLog> logger;
  std::shared_ptr<VtConfigure> config;
};

VTD::VTD(int32_t engine_type, uint32_t operation_type)
    : engine_type_(engine_type), operation_type_(operation_type), impl_(std::make_unique<Impl>()) {
  const wchar_t* tag = engine_type == VTDL_FILE       ? L"FILE"
                       : engine_type == VTDL_BEHAVIOR ? L"BHVR"
                                                      : L"GLOB";
  impl_->logger = std::make_shared<CCNamedLog>(GlobalNamedLog()->log(), tag);
  impl_->config = std::make_shared<VtConfigure>(impl_->logger);
}

VTD::~VTD() = default;

std::shared_ptr<VtConfigure> VTD::Config() const { return impl_->config; }
std::shared_ptr<CCNamedLog> VTD::Logger() const { return impl_->logger; }

int32_t VTD::Initialize() { return VTDL_NOT_IMPLEMENT; }
int32_t VTD::SetStopEvent() { return VTDL_NOT_IMPLEMENT; }
int32_t VTD::RefreshConfig() { return VTDL_NOT_IMPLEMENT; }
int32_t VTD::Deinitialize() { return VTDL_OK; }
int32_t VTD::Query(const vtQueryStruct*, const void*, const uint8_t*, uint32_t, vtResultStruct*) {
  return VTDL_NOT_IMPLEMENT;
}
int32_t VTD::ComposeHTTPRequestInfo(const vtQueryStruct*, const void*, const uint8_t*, uint32_t,
                                    vtHTTPRequestInfo*) {
  return VTDL_NOT_IMPLEMENT;
}
int32_t VTD::ComposeResultHandle(const vtQueryStruct*, const vtHTTPResponseInfo*,
                                 vtResultStruct*) {
  return VTDL_NOT_IMPLEMENT;
}
int32_t VTD::ChkServerStatus(uint32_t, int32_t*, double*) { return VTDL_NOT_IMPLEMENT; }
int32_t VTD::FreeBucket(uint64_t) { return VTDL_NOT_IMPLEMENT; }

}  // namespace corvane::vantor
