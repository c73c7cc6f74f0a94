// ServerProbe: a server status handle (VTDL_CHK_SVR_STATUS). Each probe is
// one request from the calling thread; the handle has nothing to start or
// stop. Private to the service layer.
#pragma once

#include <cstdint>
#include <memory>

#include "common/thread_annotations.h"
#include "service/vtd_operation.h"

namespace corvane::vantor {

class ServiceContext;
class TrueDnsHelper;

class ServerProbe final : public VtdOperation {
 public:
  explicit ServerProbe(ServiceContext& context);
  ~ServerProbe() override;

  // The lifecycle calls are refused (VTDL_INVALID_PARAM), except the full
  // stop, which has nothing to do (VTDL_OK).
  int32_t Initialize() override;
  int32_t SetStopEvent() override;
  int32_t RefreshConfig() override;
  int32_t Deinitialize() override;

  int32_t ChkServerStatus(uint32_t timeout_ms, int32_t* http_status, double* total_time) override;

 private:
  // The DNS helper, made by the first probe that uses it (`create`).
  std::shared_ptr<TrueDnsHelper> DnsHelper(bool create);

  ServiceContext& context_;
  Mutex dns_mutex_;  // serialises the creation by concurrent probes
  std::shared_ptr<TrueDnsHelper> dns_ VT_GUARDED_BY(dns_mutex_);
};

}  // namespace corvane::vantor
