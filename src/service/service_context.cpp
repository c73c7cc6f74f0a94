#include "service/service_context.h"

#include "dns/true_dns_helper.h"
#include "logging/cc_log.h"
#include "logging/log.h"
#include "perf/shm_perf_object.h"
#include "transport/http_query_statistic.h"
#include "vantorlib.h"

namespace corvane::vantor {
namespace {

const wchar_t* EngineTag(int32_t engine_type) {
  switch (engine_type) {
    case VTDL_FILE:
      return L"FILE";
    case VTDL_BEHAVIOR:
      return L"BHVR";
    default:
      return L"GLOB";
  }
}

}  // namespace

ServiceContext::ServiceContext(int32_t engine_type, std::function<bool()> freeing_probe)
    : engine_type_(engine_type),
      freeing_probe_(std::move(freeing_probe)),
      logger_(std::make_shared<CCNamedLog>(GlobalNamedLog()->log(), EngineTag(engine_type))),
      config_(std::make_shared<VtConfigure>(logger_)) {}

ServiceContext::~ServiceContext() = default;

std::wstring ServiceContext::ReadString(int32_t key) const {
  std::wstring value;
  config_->GetString(key, &value);
  return value;
}

void ServiceContext::SetCounters(std::shared_ptr<CShmPerfObjectEx> counters) {
  auto stats = counters ? std::make_shared<HttpQueryStatistic>(counters) : nullptr;
  MutexLock lock(parts_mutex_);
  counters_ = std::move(counters);
  stats_ = std::move(stats);
}

std::shared_ptr<CShmPerfObjectEx> ServiceContext::SharedCounters() const {
  MutexLock lock(parts_mutex_);
  return counters_;
}

std::shared_ptr<HttpQueryStatistic> ServiceContext::SharedStats() const {
  MutexLock lock(parts_mutex_);
  return stats_;
}

void ServiceContext::ReleaseCounters() {
  MutexLock lock(parts_mutex_);
  stats_.reset();
  counters_.reset();
}

std::shared_ptr<TrueDnsHelper> ServiceContext::MakeDnsHelper() const {
  auto dns = std::make_shared<TrueDnsHelper>(logger_, SharedCounters());
  dns->SetPurgeInterval(
      static_cast<uint32_t>(ReadInteger(VTDL_CONFIG_KEY_TRUE_DNS_CACHE_PURGE_INTERVAL)));
  return dns;
}

}  // namespace corvane::vantor
